// pelk test: the error of a network over a data file, with accuracy and
// confusion matrix for class data.

#include <cstdio>

#include "cli_support.hpp"
#include "network_checks.hpp"
#include "commands.hpp"
#include "evaluation.hpp"
#include "files.hpp"
#include "fixed_warnings.hpp"
#include "json.hpp"
#include "scaling.hpp"
#include "tool_configuration.hpp"

namespace tool {

namespace {

// Both tools share this text. The remark on the multiplier appears in the fixed-point one, the
// paragraph on scale files in the floating one, matching the branch in run_test that loads them.
void print_test_help() {
    std::printf("Usage: %s test [OPTIONS] NET.net DATA\n\n"
                "Runs the network on every pair of the training data file DATA and prints\n"
                "the mean square error per output value and the library's own figure (the\n"
                "squares summed over the outputs of a pair, a quarter of that for symmetric\n"
                "output functions). For other than class data it also prints the root mean\n"
                "square error, the mean absolute error and R^2 against always answering the\n"
                "mean; for class data the accuracy, each class's precision and recall and the\n"
                "confusion matrix (rows: desired class, columns: predicted class).\n\n"
                "Class data has either one output per class, each desired vector holding 1\n"
                "for its class and 0 (or -1) for the others, the prediction being the\n"
                "largest output; or a single output of 0 (or -1) and 1, the prediction\n"
                "being the nearer of the two.%s\n\n"
                "%s"
                "Options:\n"
                "      --json  the figures as one JSON object\n"
                "  -h, --help  show this help\n",
                program_name(), kFixedTool ? "\nValues are compared after dividing by the network's multiplier." : "",
                kFixedTool ? ""
                           : "When NET.net.scale is there, DATA is brought into the network's units\n"
                             "first (from its own, or from those of its .scale file); where the outputs\n"
                             "are scaled, the error in DATA's units is given too.\n\n");
}

}  // namespace

// Loads and matches network and data, brings the data into the network's units, evaluates, and
// prints last. Nothing goes out as a result until the runs have succeeded, so a failure does not
// leave half a report or a broken JSON object.
int run_test(int argc, char **argv) {
    OptionParser options(argc, argv, {{"help", no_argument, nullptr, 'h'}, {"json", no_argument, nullptr, 'j'}});
    bool json = false;
    for (int c; (c = options.next()) != -1;) {
        if (c == 'h') {
            print_test_help();
            return kSuccess;
        }
        if (c == 'j') {
            json = true;
            continue;
        }
        return kUsage;
    }
    const auto &operands = options.operands();
    if (operands.size() != 2)
        return usage_error("expects a network file and a data file (see '%s --help')", command_name().c_str());

    pelk::network net = load_network(operands[0]);
    if (!net) return kFailure;
    if (!activations_run_here(net, operands[0])) return kFailure;
    pelk::train_data data = load_data(operands[1]);
    if (!data) return kFailure;
    // Unlike in pelk run, the outputs have to match as well, because each one is compared with its
    // desired value.
    if (data.num_input() != net.num_input() || data.num_output() != net.num_output())
        return failure("'%s' has %u inputs and %u outputs per pair, but the network '%s' has %u and %u",
                       operands[1], data.num_input(), data.num_output(), operands[0], net.num_input(),
                       net.num_output());
    std::optional<ScaleRecord> scale, data_scale;
    if (!kFixedTool) {
        if (!load_scale_for(operands[0], net, scale) || !load_scale_for(operands[1], data, data_scale))
            return kFailure;
        // Inputs and desired outputs have to be in the network's units before evaluate(), or the
        // error would compare values on different scales.
        convert_units(data, data_scale, scale);
    }

    // Has to exist before evaluate() starts, and report() follows directly after it, so that the
    // warnings come ahead of the figures.
    FixedWarnings warnings;
    const Evaluation evaluation = evaluate(net, data);
    warnings.report();
    if (!runs_succeeded(net, operands[0])) return kFailure;
    // Stays empty unless the network's outputs are scaled. Both output forms test it and leave the
    // figure out rather than print a zero.
    std::optional<double> mse_in_data_units;
    // Without pairs the mean would be zero divided by zero, so an empty file skips this.
    if (scale && scale->outputs.scaled && data.size() > 0) {
        // Outputs and desired outputs back in the data's units.
        const ScaleSide &side = scale->outputs;
        double squares = 0.0;
        for (uint32_t i = 0; i < data.size(); ++i) {
            // Runs the network over the data a second time, because the evaluation gives figures
            // and not the single outputs that are needed here.
            const std::span<const pelk_value> outputs = net.run(data.input(i));
            for (uint32_t k = 0; k < data.num_output(); ++k) {
                // Both values are converted before subtracting. If the scaling maps 0..50 to 0..1,
                // an output of 0.5 against a desired 0.6 becomes 25 against 30, which adds 25 to
                // the sum.
                const double difference = side.backward(k, outputs[k]) - side.backward(k, data.output(i)[k]);
                squares += difference * difference;
            }
        }
        // The mean is taken per output value, not per pair: two pairs of three outputs divide by
        // 6. The cast makes the product a double, so it cannot overflow 32 bits.
        mse_in_data_units = squares / (static_cast<double>(data.size()) * data.num_output());
    }
    // The object is the whole of the report in this mode; returning here keeps the plain text
    // below from following it.
    if (json) {
        JsonObject o;
        o.number("pairs", data.size());
        add_evaluation_json(o, evaluation);
        if (mse_in_data_units) o.number("mse_data_units", *mse_in_data_units);
        std::printf("%s\n", o.text().c_str());
        return kSuccess;
    }
    print_evaluation(stdout, evaluation, data.size());
    if (mse_in_data_units) std::printf("Mean square error in the data's units: %.10g\n", *mse_in_data_units);
    // Accuracy, precision, recall and the confusion matrix need a desired class for each pair, so
    // they are left out for other data.
    if (evaluation.scheme.is_class_data) {
        print_accuracy(stdout, evaluation);
        print_class_figures(stdout, evaluation);
        print_confusion(stdout, evaluation);
    }
    return kSuccess;
}

}  // namespace tool
