// pelk run: the outputs of a network for every input vector of a data file or
// of standard input.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli_support.hpp"
#include "network_checks.hpp"
#include "commands.hpp"
#include "files.hpp"
#include "fixed_warnings.hpp"
#include "scaling.hpp"
#include "tool_configuration.hpp"

namespace tool {

namespace {

// The option text holds a bare "%a". That works because it is passed as an argument for "%s";
// moved into the format string itself, it would be taken as a conversion.
void print_run_help() {
    const std::string units =
        kFixedTool ? std::string("Values in and out are raw fixed-point integers (real value times the\n"
                                 "network's multiplier, see '") +
                         program_name() + " info').\n"
                   : "\n"
                     "When NET.net.scale is there (the network was trained on data scaled by\n"
                     "'pelk data scale'), inputs are taken and outputs given in the units of the\n"
                     "data before scaling; a DATA file with a .scale file of its own is read in\n"
                     "its units.\n";
    const char *precision_options = kFixedTool ? ""
                                               : "  -p, --precision N  decimals of the printed values (default 6)\n"
                                                 "  -x, --exact        print every value exactly, in C's hexadecimal form\n"
                                                 "                     (%a), to compare outputs bit for bit\n";
    std::printf("Usage: %s run [OPTIONS] NET.net [DATA]\n\n"
                "Prints the outputs of the network for every input vector, one line each,\n"
                "the values separated by blanks.\n\n"
                "With DATA, the inputs are those of the training data file (its desired\n"
                "outputs are not used). Without it, standard input gives one vector per\n"
                "line, its values separated by blanks or commas; empty lines and lines\n"
                "that start with '#' are skipped.\n"
                "%s"
                "\n"
                "Options:\n"
                "%s"
                "  -h, --help         show this help\n",
                program_name(), units.c_str(), precision_options);
}

// How the outputs are printed: the precision, or kExact for "%a".
constexpr int kExact = -1;

// The network's scale record: inputs are scaled into its units, outputs
// back out of them. Fixed-point values are raw and never scaled.
struct Units {
    // Empty when no scaling applies. The fixed-point tool leaves it so, because run_run does not
    // load a record there.
    std::optional<ScaleRecord> scale;
};

// Prints one vector as one line, with blanks between the values and none at the end. Both input
// paths, standard input and data file, end here, so outputs are scaled back in this one place.
void print_outputs(std::span<const pelk_value> outputs, int precision, const Units &units) {
    for (size_t k = 0; k < outputs.size(); ++k) {
        if (k != 0) std::fputc(' ', stdout);
        if constexpr (kFixedTool) {
            std::printf("%d", static_cast<int>(outputs[k]));
            continue;
        }
        double y = outputs[k];
        // A record may cover the inputs alone, hence the second test. The index matters because
        // backward() is asked for each output separately.
        if (units.scale && units.scale->outputs.scaled) y = units.scale->outputs.backward(static_cast<uint32_t>(k), y);
        // The sentinel has to be caught before the other branch, as printf treats a negative
        // precision as if none were given and would print six decimals.
        if (precision == kExact)
            std::printf("%a", y);
        else
            std::printf("%.*f", precision, y);
    }
    std::fputc('\n', stdout);
}

constexpr const char *kValueKind = kFixedTool ? "an integer" : "a number";

// Turns one word into a value of the network's own type. An empty result means the word is not
// acceptable, and the caller reports it with its line number.
std::optional<pelk_value> parse_value(const std::string &word) {
    if constexpr (kFixedTool) {
        const std::optional<int32_t> n = to_int32(word.c_str());
        if (!n) return std::nullopt;
        return static_cast<pelk_value>(*n);
    } else {
        const std::optional<double> x = to_real(word.c_str());
        if (!x) return std::nullopt;
        return static_cast<pelk_value>(*x);
    }
}

// Answers each line as soon as it is read, so results printed before a faulty line stand. Errors
// set status and break instead of returning, which brings every path to the single free() below.
int run_standard_input(pelk::network &net, int precision, const Units &units) {
    const uint32_t wanted = net.num_input();
    std::vector<pelk_value> input;
    // getline() allocates this buffer and enlarges it as lines demand, reusing it from call to
    // call, so it is freed once after the loop.
    char *buffer = nullptr;
    size_t capacity = 0;
    unsigned long number = 0;
    int status = kSuccess;
    constexpr const char *kSeparators = " \t\r\n,";
    while (getline(&buffer, &capacity, stdin) >= 0) {
        // Blank and comment lines are counted too, so the number in a message matches the line in
        // the user's input.
        ++number;
        const std::string line = buffer;
        size_t start = line.find_first_not_of(kSeparators);
        if (start == std::string::npos || line[start] == '#') continue;
        input.clear();
        // A run of separators counts as one. In "0.5, 1" the first word ends at the comma, the
        // search resumes at the "1", and a missing newline at the end makes that word reach to the
        // end of the line.
        while (start != std::string::npos) {
            const size_t end = line.find_first_of(kSeparators, start);
            const std::string word = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
            const std::optional<pelk_value> value = parse_value(word);
            if (!value) {
                status = failure("<stdin>:%lu: '%s' is not %s", number, word.c_str(), kValueKind);
                break;
            }
            input.push_back(*value);
            start = end == std::string::npos ? end : line.find_first_not_of(kSeparators, end);
        }
        // The break above leaves only the loop over words; this one ends the reading of lines.
        if (status != kSuccess) break;
        // Has to precede the scaling loop, which indexes the input up to the network's input
        // count.
        if (input.size() != wanted) {
            status = failure("<stdin>:%lu: %zu values, but the network has %u inputs", number, input.size(), wanted);
            break;
        }
        if (units.scale && units.scale->inputs.scaled)
            for (uint32_t k = 0; k < wanted; ++k) input[k] = units.scale->inputs.forward(k, input[k]);
        print_outputs(net.run(input), precision, units);
        std::fflush(stdout);  // an interactive caller waits for each answer
    }
    std::free(buffer);
    // getline() returns -1 at the end of input and on a read error alike, and ferror() tells them
    // apart. An earlier failure keeps its own message.
    if (status == kSuccess && std::ferror(stdin)) status = failure("cannot read standard input");
    return status;
}

// The pairs of a data file go through the library a block at a time: one
// call per block lets it run several inputs together, and the block keeps the
// copy of the inputs small however long the file is.
constexpr uint32_t kRowsPerBlock = 1024;

// Expects inputs already in the network's units, unlike the standard input path, which scales them
// itself. With 2500 rows the blocks hold 1024, 1024 and 452.
void run_data(pelk::network &net, const pelk::train_data &data, int precision, const Units &units) {
    const uint32_t num_input = net.num_input(), num_output = net.num_output();
    const uint32_t rows = data.size();
    // With no rows the block size is 0, but the loop below then ends before its first step, so the
    // zero increment does no harm.
    const uint32_t block = rows < kRowsPerBlock ? rows : kRowsPerBlock;
    // Widened to size_t before multiplying, so the product is not cut to 32 bits. The buffers are
    // allocated once and reused for each block.
    std::vector<pelk_value> inputs(size_t(block) * num_input), outputs(size_t(block) * num_output);
    for (uint32_t first = 0; first < rows; first += block) {
        const uint32_t count = rows - first < block ? rows - first : block;
        for (uint32_t p = 0; p < count; ++p) {
            const std::span<const pelk_value> row = data.input(first + p);
            // Lays the rows end to end, as the block call takes one pointer for all of them. Row p
            // starts at p times the input count.
            std::copy(row.begin(), row.end(), inputs.begin() + ptrdiff_t(p) * num_input);
        }
        pelk_run_many(net.get(), inputs.data(), count, outputs.data());
        // Stops at count, not block: after a shorter last block the rest of the buffer still holds
        // results of the one before.
        for (uint32_t p = 0; p < count; ++p)
            print_outputs({outputs.data() + size_t(p) * num_output, num_output}, precision, units);
    }
}

}  // namespace

int run_run(int argc, char **argv) {
    std::vector<option> long_options{{"help", no_argument, nullptr, 'h'}};
    // Raw integers are printed in one form only, so the fixed-point tool does not offer these two
    // options.
    if (!kFixedTool) {
        long_options.push_back({"precision", required_argument, nullptr, 'p'});
        long_options.push_back({"exact", no_argument, nullptr, 'x'});
    }
    OptionParser options(argc, argv, long_options);
    int precision = 6;
    for (int c; (c = options.next()) != -1;) {
        switch (c) {
            case 'h': print_run_help(); return kSuccess;
            case 'p': {
                const std::optional<uint32_t> n = parse_count(options, 17);
                if (!n) return kUsage;
                precision = static_cast<int>(*n);
                break;
            }
            // Shares the variable with -p, so whichever of the two comes last on the command line
            // wins.
            case 'x': precision = kExact; break;
            default: return kUsage;
        }
    }
    const auto &operands = options.operands();
    if (operands.empty() || operands.size() > 2)
        return usage_error("expects a network file and at most one data file (see '%s --help')",
                           command_name().c_str());

    // The library's line per input beyond -1..1 becomes one summary.
    FixedWarnings warnings;
    pelk::network net = load_network(operands[0]);
    if (!net) return kFailure;
    if (!activations_run_here(net, operands[0])) return kFailure;
    Units units;
    if (!kFixedTool && !load_scale_for(operands[0], net, units.scale)) return kFailure;
    if (operands.size() == 1) return run_standard_input(net, precision, units);

    pelk::train_data data = load_data(operands[1]);
    if (!data) return kFailure;
    // Only the inputs must match, since the desired outputs of the file are not used.
    if (data.num_input() != net.num_input())
        return failure("'%s' has %u inputs per pair, but the network '%s' has %u", operands[1], data.num_input(),
                       operands[0], net.num_input());
    if (!kFixedTool) {
        std::optional<ScaleRecord> data_scale;
        if (!load_scale_for(operands[1], data, data_scale)) return kFailure;
        // Must happen before run_data, which passes the rows on unchanged. The data may come with
        // a scale record that differs from the network's.
        convert_input_units(data, data_scale, units.scale);
    }
    run_data(net, data, precision, units);
    // Asks about errors after the whole file has been run, so output lines may already be printed
    // when the command reports failure.
    return runs_succeeded(net, operands[0]) ? kSuccess : kFailure;
}

}  // namespace tool
