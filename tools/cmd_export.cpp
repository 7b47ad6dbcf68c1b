// pelk export-c: a network as one self-contained C99 source file and its
// header, for devices without a file system or a heap.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli_support.hpp"
#include "commands.hpp"
#include "export_c.hpp"
#include "export_model.hpp"
#include "files.hpp"
#include "fixed_check.hpp"
#include "scaling.hpp"

namespace tool {

namespace {

// The text is itself printf's format, with no arguments after it, so a percent sign added here
// must be doubled. The rules it states for -o, --data and --max-loss are enforced in run_export,
// so the two have to change together.
void print_export_help() {
    std::printf("Usage: pelk export-c [OPTIONS] NET.net -o MODEL.c\n\n"
                "Writes the network as C99 code: MODEL.c holds the weights, the sources of a\n"
                "sparse network and the stepwise tables as const arrays, and the function\n"
                "NAME_run(const T *input, T *output); MODEL.h declares it. T is double, or\n"
                "int32_t for fixed point: a fixed-point network file (from 'pelk convert'),\n"
                "or a floating one with --fixed, converted with the decimal point that\n"
                "'pelk convert' chooses.\n\n"
                "The code needs no heap, no I/O and nothing of pelk (the exact sigmoids call\n"
                "exp() of <math.h>); its only writable memory is the buffer of neuron\n"
                "values, on the stack of NAME_run or passed to NAME_run_in. Its outputs are\n"
                "bit for bit those of pelk on the same network; floating code must be\n"
                "compiled with -ffp-contract=off (the header says what else it needs).\n\n"
                "With NET.net.scale beside the network, the scaling is built in: floating\n"
                "code takes and gives values in the units of the data before 'pelk data\n"
                "scale'; fixed-point code gets NAME_scale_inputs and NAME_unscale_outputs.\n\n"
                "With --fixed and --data, the fixed-point network first runs beside the\n"
                "floating one on DATA, as 'pelk convert --data' does; when it loses more\n"
                "than --max-loss (percentage points of accuracy for class data, default 1;\n"
                "else percent of mean square error, default 10), nothing is written.\n\n"
                "Options:\n"
                "  -o, --output MODEL.c  the source file (required); the header goes beside\n"
                "                        it as MODEL.h\n"
                "  -n, --name NAME       prefix of every name in the code: a letter, then\n"
                "                        letters, digits and underscores (default: MODEL)\n"
                "      --fixed           fixed-point code from a floating network\n"
                "  -d, --data DATA       check the fixed-point code against the floating\n"
                "                        network on DATA first (with --fixed)\n"
                "  -m, --max-loss LOSS   the loss allowed on DATA\n"
                "  -h, --help            show this help\n\n"
                "Example:\n"
                "  pelk export-c net.net -o model.c\n"
                "  cc -std=c99 -O2 -ffp-contract=off -c model.c\n");
}

// Stands for an option that has no short letter. The value 1000 lies above every character code,
// so the switch in run_export cannot confuse it with 'n', 'd' or another letter.
enum { kFixed = 1000 };

// "out/digits_model.c" -> "digits_model"; characters a C name cannot hold
// become underscores.
// A file name that #include "..." takes as it is, in every compiler.
bool is_include_name(const std::string &name) {
    // The ranges are spelled out because isalnum() would answer by the current locale. A blank, a
    // quote, a backslash and each byte of a non-ASCII letter end the loop with false.
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-' || c == '+'))
            return false;
    // The loop has nothing to object to in an empty name, so that case is refused here.
    return !name.empty();
}

// Derives the prefix of the generated names when -n is not given. The source name must end in a
// two-character suffix, which run_export has checked by then. For example, "out/my-net.v2.c" is
// cut to "my-net.v2" and becomes "my_net_v2".
std::string default_name(const std::string &source) {
    const size_t slash = source.rfind('/');
    std::string stem = source.substr(slash == std::string::npos ? 0 : slash + 1);
    // Drops the ".c". With fewer than two characters left the unsigned subtraction would wrap
    // around, so the length check in run_export has to come before this call.
    stem.resize(stem.size() - 2);
    for (char &c : stem)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
    // A C name cannot start with a digit, so "7seg" becomes "net_7seg". A leading underscore gets
    // the prefix too: "_a" turns into "net__a".
    if (stem.empty() || !((stem[0] >= 'a' && stem[0] <= 'z') || (stem[0] >= 'A' && stem[0] <= 'Z')))
        stem = "net_" + stem;
    return stem;
}

// Keeps what follows the last slash, or the whole path when there is none; a path that ends in a
// slash gives an empty string.
std::string base_name(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes to the file's write_path() but names path() in messages, the name the user knows. Success
// here does not finish the job: run_export still has to call commit() on the file.
bool write_text(OutputFile &file, const std::string &text) {
    FILE *out = std::fopen(file.write_path(), "w");
    if (out == nullptr) {
        print_error("cannot write '%s'", file.path().c_str());
        return false;
    }
    // The result is kept instead of returned at once, so that the stream is closed after a short
    // write as well.
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // fclose() comes first in the condition so that it runs in either case. It also flushes the
    // last buffered bytes, so a full disk may show up only here, after fwrite() reported success.
    if (std::fclose(out) != 0 || !written) {
        print_error("cannot write '%s'", file.path().c_str());
        return false;
    }
    return true;
}

}  // namespace

// Works in the order options, model, scaling, optional check, generated text, files. Each stage
// returns early on failure, and the output files are opened only after all the others have passed,
// so a refused conversion leaves them untouched.
int run_export(int argc, char **argv) {
    OptionParser options(argc, argv,
                         {{"help", no_argument, nullptr, 'h'},
                          {"output", required_argument, nullptr, 'o'},
                          {"name", required_argument, nullptr, 'n'},
                          {"fixed", no_argument, nullptr, kFixed},
                          {"data", required_argument, nullptr, 'd'},
                          {"max-loss", required_argument, nullptr, 'm'}});
    std::string output, name;
    bool to_fixed = false;
    const char *data_path = nullptr;
    std::optional<double> max_loss;
    for (int c; (c = options.next()) != -1;) {
        switch (c) {
            case 'h': print_export_help(); return kSuccess;
            case 'o': output = options.value(); break;
            case 'n':
                name = options.value();
                // Checked at once because the name becomes part of C identifiers. A default name
                // skips this check, as default_name builds one that fits.
                if (!is_c_name(name))
                    return usage_error("%s: '%s' is not a C name (a letter, then letters, digits and underscores)",
                                       options.name().c_str(), options.value());
                break;
            case kFixed: to_fixed = true; break;
            case 'd': data_path = options.value(); break;
            case 'm':
                max_loss = parse_real_in(options, 0.0, false, INFINITY, true);
                if (!max_loss) return kUsage;
                break;
            default: return kUsage;
        }
    }
    if (options.operands().size() != 1)
        return usage_error("expects one network file (see '%s --help')", command_name().c_str());
    if (output.empty())
        return usage_error("needs the source file to write: -o MODEL.c (see '%s --help')", command_name().c_str());
    // The length test must stay first, since it guards the look at the third character from the
    // end. That look refuses "out/.c", where nothing stands before the suffix.
    if (output.size() < 3 || output.compare(output.size() - 2, 2, ".c") != 0 || output.back() == '/' ||
        output[output.size() - 3] == '/')
        return usage_error("-o: '%s' must name a .c file (the header goes beside it as .h)", output.c_str());
    // Only the last path component is checked, because the directories do not reach the generated
    // code. The header's name differs just in its final letter, so it passes by the same test.
    if (!is_include_name(base_name(output)))
        return usage_error("-o: '%s' cannot be named in an #include: use letters, digits, '.', '_', '-' and '+'",
                           output.c_str());
    if (data_path != nullptr && !to_fixed)
        return usage_error("--data checks a conversion to fixed point: it needs --fixed");
    // Together with the test above, --max-loss also requires --fixed.
    if (max_loss && data_path == nullptr) return usage_error("--max-loss needs --data");
    if (name.empty()) name = default_name(output);
    const char *net_path = options.operands()[0];

    ExportModel model;
    pelk::network floating;
    // The floating network is asked for only when there is data to check against. The model alone
    // is enough to generate the code.
    if (!load_export_model(net_path, to_fixed, model, data_path != nullptr ? &floating : nullptr)) return kFailure;
    std::optional<ScaleRecord> scale;
    if (!load_scale_beside(net_path, scale)) return kFailure;
    if (scale && !scale_fits(*scale, scale_path_of(net_path), model.num_input(), model.num_output(),
                             "the network '" + std::string(net_path) + "'"))
        return kFailure;
    // The fixed-point code runs beside the floating network before anything
    // is written, as 'pelk convert' checks its file.
    if (data_path != nullptr) {
        // An empty handle after a successful load means that the file held no floating network, so
        // there is nothing to compare the conversion with.
        if (!floating)
            return usage_error("--data: '%s' is already a fixed-point network; give the floating one to check",
                               net_path);
        const pelk::train_data data = load_data_for(floating, net_path, scale, data_path);
        if (!data) return kFailure;
        const std::optional<FixedForm> form = fixed_form_of(floating);
        const ConversionCheck check = check_conversion(floating, *form, data);
        if (!report_conversion_check(check, *form, data_path, max_loss)) return kFailure;
    }

    // Swaps the suffix and keeps the directory: "out/model.c" gives "out/model.h".
    const std::string header = output.substr(0, output.size() - 2) + ".h";
    const ExportNames names{name, base_name(output), base_name(header), base_name(net_path)};
    const ExportedCode code = generate_c(model, scale, names);

    OutputFile source_file(output), header_file(header);
    // The order of the chain matters: neither file is committed until both texts have been written
    // and closed without error. The first failure skips everything after it.
    if (!source_file.open() || !header_file.open() || !write_text(source_file, code.source) ||
        !write_text(header_file, code.header) || !header_file.commit() || !source_file.commit())
        return kFailure;

    const char *type = model.fixed ? "int32_t" : "double";
    // Printed just for a conversion made by this command. The multiplier is two to the power of
    // the decimal point, so a decimal point of 13 gives 8192.
    if (model.fixed && to_fixed)
        std::printf("Decimal point: %u (multiplier %u)\n", model.decimal_point, 1u << model.decimal_point);
    std::printf("Wrote '%s' and '%s': %s_run(const %s *input, %s *output)\n", output.c_str(), header.c_str(),
                name.c_str(), type, type);
    std::printf("Constant data: %zu bytes (%zu weights); neuron values: %zu %s (%zu bytes) on the stack of %s_run\n",
                code.constant_bytes, model.weights.size(), code.value_count, model.fixed ? "integers" : "doubles",
                code.value_bytes, name.c_str());
    if (scale) std::printf("Scaling built in from '%s'\n", scale_path_of(net_path).c_str());
    return kSuccess;
}

}  // namespace tool
