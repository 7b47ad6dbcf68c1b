// pelk convert: a floating network (and data for it) in fixed-point form.

#include <cmath>
#include <cstdio>

#include "cli_support.hpp"
#include "path_checks.hpp"
#include "commands.hpp"
#include "files.hpp"
#include "fixed_check.hpp"
#include "names.hpp"
#include "scaling.hpp"

namespace tool {

namespace {

// The whole text is the printf format string, so a percent sign added to it would have to be
// doubled. The default losses it quotes are not set in this file: run_convert hands an absent
// --max-loss on as an empty optional, so the figures here must be kept in step with
// report_conversion_check.
void print_convert_help() {
    std::printf("Usage: pelk convert [OPTIONS] NET.net -o FIXED.net [--data DATA -O FIXED.data]\n\n"
                "Writes the network in fixed-point form, each weight an integer scaled by\n"
                "2^decimal-point, and prints the decimal point chosen (the largest that keeps\n"
                "every neuron's weighted sum within 32 bits), or the lower one asked for\n"
                "with --decimal-point. With --data, also writes the training data file DATA\n"
                "with its values scaled by the same decimal point, for 'pelk-fixed test' and\n"
                "'pelk-fixed run'.\n\n"
                "With --data, the fixed-point network first runs beside this one on DATA;\n"
                "when it loses more than --max-loss (percentage points of accuracy for\n"
                "class data, default 1; else percent of mean square error, default 10),\n"
                "nothing is written.\n\n"
                "Inputs should lie within -1 to 1: the fixed-point network warns about\n"
                "inputs outside that range at run time ('pelk data scale' makes them fit).\n"
                "A scale file NET.net.scale goes along as FIXED.net.scale (for 'pelk\n"
                "export-c'), and DATA is brought into the network's units before it is\n"
                "scaled to integers; pelk-fixed itself works in raw integers only.\n\n"
                "Options:\n"
                "  -o, --output FIXED.net        the fixed-point network (required)\n"
                "  -d, --data DATA               data to scale for the fixed-point network\n"
                "  -O, --data-output FIXED.data  the scaled data (required with --data)\n"
                "  -m, --max-loss LOSS           the loss allowed on DATA\n"
                "  -D, --decimal-point D         this decimal point, no higher than the one\n"
                "                                the weights allow\n"
                "  -h, --help                    show this help\n");
}

// Values that the fixed-point form cannot hold: scaled, they must stay
// within 32 bits, and inputs beyond -1..1 draw warnings from the
// fixed-point forward pass.
void check_scaled_range(const pelk::train_data &data, int32_t decimal_point, const char *path) {
    // 2^decimal_point as a double. With decimal point 13 the multiplier is 8192, so values from
    // 262144 up in size reach 2^31 and are counted as too large.
    const double multiplier = std::ldexp(1.0, decimal_point);
    uint64_t outside = 0, too_large = 0;
    for (uint32_t i = 0; i < data.size(); ++i) {
        for (pelk_value x : data.input(i)) {
            // The two tests are independent: one huge input adds to both counts. Outputs are
            // tested for size alone, since the -1..1 advice concerns inputs.
            if (x < -1.0 || x > 1.0) ++outside;
            if (std::fabs(x * multiplier) >= 2147483648.0) ++too_large;
        }
        for (pelk_value x : data.output(i))
            if (std::fabs(x * multiplier) >= 2147483648.0) ++too_large;
    }
    // Both findings are warnings and nothing is returned, so the caller goes on to write the data
    // whatever the counts are.
    if (too_large > 0)
        print_warning("%llu values of '%s' are too large for 32-bit fixed point with decimal point %d",
                      static_cast<unsigned long long>(too_large), path, decimal_point);
    if (outside > 0)
        print_warning("%llu input values of '%s' lie outside -1..1; scale the data with 'pelk data scale' before "
                      "training",
                      static_cast<unsigned long long>(outside), path);
}

// The library's own writer: without a decimal point asked for, the file of
// pelk_save_to_fixed; with one, the same text at that decimal point.
bool write_fixed_network(pelk::network &net, const char *path, std::optional<uint32_t> asked, int32_t decimal_point) {
    // The library chooses the decimal point itself here and returns it. A result other than the
    // expected one counts as failure, so the file cannot differ from the form that run_convert has
    // checked and printed.
    if (!asked) return net.save_to_fixed(path) == decimal_point;
    FILE *stream = std::fopen(path, "w");
    if (stream == nullptr) return false;
    const bool written = pelk_static_save_to_fixed_stream_at(net.get(), stream, *asked) == decimal_point;
    // fclose stands first so that the stream is closed even when the writer failed. Its result
    // matters too: buffered text may reach the disk only at this point, and a full disk shows up
    // here.
    return std::fclose(stream) == 0 && written;
}

}  // namespace

// Works in a fixed order: the command line is checked first, then network, scale and data are
// loaded, the outputs opened, the fixed-point form compared with the floating network, and the
// files written and at last committed. Every return before the commits leaves the outputs
// uncommitted, so a new step that can fail belongs ahead of them.
int run_convert(int argc, char **argv) {
    OptionParser options(argc, argv,
                         {{"help", no_argument, nullptr, 'h'},
                          {"output", required_argument, nullptr, 'o'},
                          {"data", required_argument, nullptr, 'd'},
                          {"data-output", required_argument, nullptr, 'O'},
                          {"max-loss", required_argument, nullptr, 'm'},
                          {"decimal-point", required_argument, nullptr, 'D'}});
    const char *output = nullptr, *data_path = nullptr, *data_output = nullptr;
    std::optional<double> max_loss;
    std::optional<uint32_t> asked_decimal_point;
    // The value pointers kept here point into argv and stay valid after the loop. An option given
    // twice simply overwrites the first value. Numbers are converted inside the loop because the
    // parsers work on the current option.
    for (int c; (c = options.next()) != -1;) {
        switch (c) {
            case 'h': print_convert_help(); return kSuccess;
            case 'o': output = options.value(); break;
            case 'd': data_path = options.value(); break;
            case 'O': data_output = options.value(); break;
            case 'm':
                // The range is 0 <= x < infinity: a loss of 0 is a legal demand, while "inf" is
                // refused.
                max_loss = parse_real_in(options, 0.0, false, INFINITY, true);
                if (!max_loss) return kUsage;
                break;
            case 'D':
                // This bound is the general one. The tighter limit set by the weights is known
                // only once the network is loaded, and fixed_form_of applies it below.
                asked_decimal_point = parse_count(options, PELK_STATIC_MAX_DECIMAL_POINT);
                if (!asked_decimal_point) return kUsage;
                break;
            default: return kUsage;
        }
    }
    if (options.operands().size() != 1)
        return usage_error("expects one network file (see '%s --help')", command_name().c_str());
    if (output == nullptr)
        return usage_error("needs the fixed-point network file to write: -o FIXED.net (see '%s --help')",
                           command_name().c_str());
    // The reverse is allowed: --data without -O runs the comparison and writes no data file.
    if (data_output != nullptr && data_path == nullptr) return usage_error("--data-output (-O) needs --data");
    const char *net_path = options.operands()[0];
    // Done before anything is loaded or opened, so that an output cannot replace a file still to
    // be read. The entries for -O and the data are null when those options are absent.
    if (const std::optional<int> status = refuse_overlapping_paths(
            {{"-o", output}, {"-O", data_output}}, {{"the network", net_path}, {"the data", data_path}}))
        return *status;

    pelk::network net = load_network(net_path);
    if (!net) return kFailure;
    if (const std::optional<std::string> obstacle = fixed_point_obstacle(net))
        return failure("cannot convert '%s': %s; nothing written", net_path, obstacle->c_str());
    // Gives nothing when the decimal point asked for is too high. The message relies on that being
    // the sole reason, as it dereferences asked_decimal_point; the second call, without a wish,
    // supplies the limit to print.
    const std::optional<FixedForm> form = fixed_form_of(net, asked_decimal_point);
    if (!form)
        return usage_error("--decimal-point %u is too high for '%s': the weights allow at most %u", *asked_decimal_point,
                           net_path, fixed_form_of(net)->largest_decimal_point);
    std::optional<ScaleRecord> scale;
    if (!load_scale_for(net_path, net, scale)) return kFailure;
    pelk::train_data data;
    if (data_path != nullptr) {
        // The scale record must be loaded by now, since it is what brings DATA into the network's
        // units.
        data = load_data_for(net, net_path, scale, data_path);
        if (!data) return kFailure;
    }

    OutputFile net_file(output);
    ScaleOutput scale_file(output);
    std::optional<OutputFile> data_file;
    if (!net_file.open() || !scale_file.open(scale)) return kFailure;
    // data_file stays empty without -O, and the later steps test it rather than the option.
    if (data_output != nullptr && !data_file.emplace(data_output).open()) return kFailure;

    // The fixed-point form runs beside the floating network before anything
    // is written: a conversion that loses too much leaves no file behind.
    const int32_t decimal_point = static_cast<int32_t>(form->header.decimal_point);
    std::printf("Decimal point: %d (multiplier %lld); largest weight %.4g\n", decimal_point, 1LL << decimal_point,
                form->largest_weight);
    if (data_path != nullptr) {
        const ConversionCheck check = check_conversion(net, *form, data);
        // max_loss goes along as an optional, so an absent option stays distinct from a loss of 0.
        if (!report_conversion_check(check, *form, data_path, max_loss)) return kFailure;
    } else {
        std::printf("Not checked: give --data DATA to compare the fixed-point network with this one\n");
    }

    if (!write_fixed_network(net, net_file.write_path(), asked_decimal_point, decimal_point))
        return failure("cannot write the network to '%s'", output);
    if (data_file) {
        check_scaled_range(data, decimal_point, data_path);
        if (!data.save_to_fixed(data_file->write_path(), static_cast<uint32_t>(decimal_point)))
            return failure("cannot write the data to '%s'", data_output);
    }
    // Both files have been written in full before the first commit, so a failed write of the data
    // also holds back the network.
    if (!net_file.commit() || !scale_file.commit()) return kFailure;
    if (data_file && !data_file->commit()) return kFailure;

    std::printf("Wrote the fixed-point network to '%s'\n", output);
    if (data_file) std::printf("Wrote %u pairs scaled by 2^%d to '%s'\n", data.size(), decimal_point, data_output);
    return kSuccess;
}

}  // namespace tool
