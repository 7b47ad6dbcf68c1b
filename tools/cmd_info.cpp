// pelk info: the library's parameter report and connection grid.

#include <cmath>
#include <cstdio>
#include <string>

#include "cli_support.hpp"
#include "commands.hpp"
#include "files.hpp"
#include "json.hpp"
#include "names.hpp"
#include <vector>
#include "tool_configuration.hpp"

namespace tool {

namespace {

// The wording follows kFixedTool, because the same source serves the floating and the fixed-point
// tool, whose weights are shown on different scales.
void print_info_help() {
    std::printf("Usage: %s info [OPTIONS] NET.net\n\n"
                "Prints the parameters of a network, one per line, and its connection grid:\n"
                "one row per neuron that has inputs, one column per possible source neuron,\n"
                "'.' for no connection and 'a' to 'z' for the magnitude of the weight rounded\n"
                "(%s).\n\n"
                "Options:\n"
                "      --parameters   print only the parameters\n"
                "      --connections  print only the connection grid\n"
                "      --json         layers, connections, functions, steepness, training\n"
                "                     algorithm and the largest weight as one JSON object\n"
                "  -h, --help         show this help\n",
                program_name(),
                kFixedTool ? "of the raw integer weight; 'z' for 25 or more"
                           : "'a' for 0, 'b' for 1, ..., 'z' for 25 or more");
}

// Numbered from 1000 so that these long-only options stay clear of the character codes that short
// options use, such as 'h'.
enum { kParameters = 1000, kConnections, kJson };

// Builds the whole object before printing it, as one line. Steepness and weights are divided by
// the multiplier, while counts and layer sizes go out as they are. The caller must pass a network
// that has loaded.
void print_info_json(const pelk::network &net) {
    pelk_network *n = net.get();
    // The vector gets its full size first, because the C call receives a bare pointer and cannot
    // make room itself. The weights below follow the same pattern.
    std::vector<uint32_t> layers(pelk_get_num_layers(n));
    pelk_get_layer_array(n, layers.data());
    std::vector<std::string> sizes;
    for (uint32_t size : layers) sizes.push_back(std::to_string(size));
    std::vector<pelk_value> weights(pelk_get_total_connections(n));
    pelk_get_weights(n, weights.data(), static_cast<uint32_t>(weights.size()));
    double largest = 0.0;
    // The conversion to double comes before the absolute value, so the most negative integer
    // weight cannot overflow. Weights of -3.5 and 2 give 3.5, and a network without connections
    // leaves 0.
    for (pelk_value w : weights) largest = std::fmax(largest, std::fabs(static_cast<double>(w)));
    JsonObject o;
    o.raw("layers", json_array(sizes));
    o.count("neurons", pelk_get_total_neurons(n));
    o.count("connections", pelk_get_total_connections(n));
    o.string("hidden_activation", activation_name(pelk_get_activation_function_hidden(n)));
    o.string("output_activation", activation_name(pelk_get_activation_function_output(n)));
    const double m = static_cast<double>(value_multiplier(net));  // real units in either tool
    // Brings a raw fixed-point figure back to real units: 4096 with a multiplier of 8192 is
    // reported as 0.5.
    o.number("hidden_steepness", static_cast<double>(pelk_get_activation_steepness_hidden(n)) / m);
    o.number("output_steepness", static_cast<double>(pelk_get_activation_steepness_output(n)) / m);
    o.string("training_algorithm", algorithm_name(pelk_get_training_algorithm(n)));
    o.number("largest_weight", largest / m);
    o.boolean("fixed_point", kFixedTool);
    std::printf("%s\n", o.text().c_str());
}

}  // namespace

int run_info(int argc, char **argv) {
    OptionParser options(argc, argv,
                         {{"help", no_argument, nullptr, 'h'},
                          {"parameters", no_argument, nullptr, kParameters},
                          {"connections", no_argument, nullptr, kConnections},
                          {"json", no_argument, nullptr, kJson}});
    bool parameters = false, connections = false, json = false;
    for (int c; (c = options.next()) != -1;) {
        switch (c) {
            case 'h': print_info_help(); return kSuccess;
            case kParameters: parameters = true; break;
            case kConnections: connections = true; break;
            case kJson: json = true; break;
            default: return kUsage;
        }
    }
    if (options.operands().size() != 1)
        return usage_error("expects one network file (see '%s --help')", command_name().c_str());
    // Naming neither part means both, the same as naming both. With --json the two flags have no
    // effect, since that branch returns before they are read.
    if (!parameters && !connections) parameters = connections = true;

    pelk::network net = load_network(options.operands()[0]);
    if (!net) return kFailure;
    if (json) {
        print_info_json(net);
        return kSuccess;
    }
    // Flushing around the library's reports keeps the output in order, with the blank line between
    // the two parts, even if the library does not write through this stdout buffer.
    std::fflush(stdout);
    if (parameters) pelk_print_parameters(net.get());
    if (parameters && connections) std::printf("\n");
    std::fflush(stdout);
    if (connections) pelk_print_connections(net.get());
    std::fflush(stdout);
    return kSuccess;
}

}  // namespace tool
