// Network configuration file writer: the floating form, and the fixed-point
// form that the fixed-point configuration loads.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "common/error_reporting.hpp"
#include "common/value.hpp"
#include "files/configuration_file.hpp"
#include "files/fixed_form.hpp"
#include "network/network_record.hpp"

int32_t pelk_write_configuration(pelk_network *net, FILE *stream, bool as_fixed) {
    const bool fixed_form = pelk::kFixed || as_fixed;
    uint32_t decimal_point = 0;
    double m = 1.0;
    if (fixed_form) {
        decimal_point = pelk::files::fixed_decimal_point(net);
        m = std::ldexp(1.0, static_cast<int>(decimal_point));
    }

    std::fputs(fixed_form ? "PELK_FIX_1.1\n" : "PELK_FLO_1.1\n", stream);
    const unsigned num_layers = pelk_num_layers(net);
    const double learning_rate = static_cast<double>(net->learning_rate);
    const double connection_rate = static_cast<double>(net->connection_rate);
    const unsigned shortcut = net->shortcut_connections;
    const unsigned hidden = net->activation_function_hidden;
    const unsigned output = net->activation_function_output;
    if (fixed_form) {
        std::fprintf(stream, "%u\n", decimal_point);
        std::fprintf(stream, "%u %f %f %u %u %u %d %d\n", num_layers, learning_rate, connection_rate, shortcut, hidden,
                     output, pelk::files::fixed_steepness(net->activation_steepness_hidden, m),
                     pelk::files::fixed_steepness(net->activation_steepness_output, m));
    } else {
        std::fprintf(stream, "%u %f %f %u %u %u %.20e %.20e\n", num_layers, learning_rate, connection_rate, shortcut,
                     hidden, output, static_cast<double>(net->activation_steepness_hidden),
                     static_cast<double>(net->activation_steepness_output));
    }

    for (const pelk_layer *layer = net->layer_begin; layer != net->layer_end; ++layer)
        std::fprintf(stream, "%u ", pelk_layer_size(layer));
    std::fputs("\n", stream);

    for (const pelk_layer *layer = net->layer_begin; layer != net->layer_end; ++layer) {
        for (const pelk_neuron *neuron = layer->neuron_begin; neuron != layer->neuron_end; ++neuron)
            std::fprintf(stream, "%u ", neuron->connection_count);
        std::fputs("\n", stream);
    }

    // The whole weight and source arrays in order, shares and all.
    const pelk_value *weights = pelk_first_weight(net);
    pelk_neuron *const *sources = pelk_first_source(net);
    for (uint32_t i = 0; i < net->total_connections; ++i) {
        const unsigned source = pelk_neuron_index(net, sources[i]);
        if (fixed_form)
            std::fprintf(stream, "(%u %d) ", source, pelk::files::fixed_weight(weights[i], m));
        else
            std::fprintf(stream, "(%u %.20e) ", source, static_cast<double>(weights[i]));
    }
    std::fputs("\n", stream);

    return (as_fixed && !pelk::kFixed) ? static_cast<int32_t>(decimal_point) : 0;
}

int32_t pelk_write_configuration_file(pelk_network *net, const char *configuration_file, bool as_fixed) {
    FILE *stream = std::fopen(configuration_file, "w+");
    if (stream == nullptr) {
        pelk_report_error(pelk_errors_of(net), PELK_E_OPEN_CONFIG_WRITE, configuration_file);
        return -1;
    }
    const int32_t result = pelk_write_configuration(net, stream, as_fixed);

    // A write that fails (a full disk) shows in the stream's error indicator
    // or, for what was still buffered, in the close.
    bool failed = std::ferror(stream) != 0;
    if (std::fclose(stream) != 0) failed = true;
    if (failed) {
        pelk_report_error(pelk_errors_of(net), PELK_E_OPEN_CONFIG_WRITE, configuration_file);
        return -1;
    }
    return result;
}

void pelk_save(pelk_network *net, const char *configuration_file) {
    pelk_write_configuration_file(net, configuration_file, false);
}

int32_t pelk_save_to_fixed(pelk_network *net, const char *configuration_file) {
    return pelk_write_configuration_file(net, configuration_file, true);
}
