// Network configuration file writer: the floating form, and the fixed-point
// form that the fixed-point configuration loads. Numbers are printed by the C
// locale's rules whatever the process locale: the rates with six decimals
// unless those would change them (then in the shortest form that reads back
// to the same float), the reals of the floating form with 21 significant
// digits, which always read back to the same double.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "common/error_reporting.hpp"
#include "common/value.hpp"
#include "files/configuration_file.hpp"
#include "files/file_format.hpp"
#include "files/fixed_form.hpp"
#include "files/number_text.hpp"
#include "files/text_output.hpp"
#include "network/network_record.hpp"

namespace pelk::files {
namespace {

void put_rate(TextOutput &out, float rate) {
    char text[kNumberTextSize];
    out.put(text, format_rate(text, rate));
}

void put_real(TextOutput &out, double x) {
    char text[kNumberTextSize];
    out.put(text, format_twenty_digit_exponent(text, x));
}

void write_header(TextOutput &out, const NetworkHeader<double> &h, bool fixed_form, uint32_t decimal_point) {
    if (fixed_form) {
        out.put_unsigned(decimal_point);
        out.put('\n');
    }
    out.put_unsigned(h.num_layers);
    out.put(' ');
    put_rate(out, h.learning_rate);
    out.put(' ');
    put_rate(out, h.connection_rate);
    for (uint32_t field : {h.shortcut_connections, h.activation_function_hidden, h.activation_function_output}) {
        out.put(' ');
        out.put_unsigned(field);
    }
    for (double steepness : {h.activation_steepness_hidden, h.activation_steepness_output}) {
        out.put(' ');
        // The fixed-point form's steepness has been made an integer.
        if (fixed_form)
            out.put_signed(static_cast<int32_t>(steepness));
        else
            put_real(out, steepness);
    }
    out.put('\n');
}

// A flush or close that fails (a full disk) shows in the stream's error
// indicator or the result of the call; either is reported on the network as
// a file that could not be written.
bool write_failed(pelk_network *net, FILE *stream, int finish_result, const char *name) {
    if (std::ferror(stream) == 0 && finish_result == 0) return false;
    pelk::report_error(pelk::errors_of(net), PELK_E_OPEN_CONFIG_WRITE, name);
    return true;
}

int32_t save_to_file(pelk_network *net, const char *configuration_file, bool as_fixed) {
    FILE *stream = std::fopen(configuration_file, "w+");
    if (stream == nullptr) {
        pelk::report_error(pelk::errors_of(net), PELK_E_OPEN_CONFIG_WRITE, configuration_file);
        return -1;
    }
    const int32_t result = write_configuration(net, stream, as_fixed);
    const bool had_error = std::ferror(stream) != 0;
    const int closed = std::fclose(stream);
    if (had_error || closed != 0) {
        pelk::report_error(pelk::errors_of(net), PELK_E_OPEN_CONFIG_WRITE, configuration_file);
        return -1;
    }
    return result;
}

int32_t save_to_stream(pelk_network *net, FILE *stream, bool as_fixed) {
    if (stream == nullptr) {
        pelk::report_error(pelk::errors_of(net), PELK_E_OPEN_CONFIG_WRITE, kStreamName);
        return -1;
    }
    const int32_t result = write_configuration(net, stream, as_fixed);
    if (write_failed(net, stream, std::fflush(stream), kStreamName)) return -1;
    return result;
}

}  // namespace

int32_t write_configuration(pelk_network *net, FILE *stream, bool as_fixed) {
    const bool fixed_form = pelk::kFixed || as_fixed;
    const uint32_t decimal_point = fixed_form ? fixed_decimal_point(net) : 0;
    write_configuration_text(net, stream, fixed_form, decimal_point);
    return (as_fixed && !pelk::kFixed) ? static_cast<int32_t>(decimal_point) : 0;
}

void write_configuration_text(pelk_network *net, FILE *stream, bool fixed_form, uint32_t decimal_point) {
    const double m = fixed_form ? std::ldexp(1.0, static_cast<int>(decimal_point)) : 1.0;
    TextOutput out(stream);
    out.put(fixed_form ? kFixedVersion : kFloatingVersion);
    NetworkHeader<double> header{};
    header.num_layers = pelk::num_layers(net);
    header.learning_rate = net->learning_rate;
    header.connection_rate = net->connection_rate;
    header.shortcut_connections = net->shortcut_connections;
    header.activation_function_hidden = net->activation_function_hidden;
    header.activation_function_output = net->activation_function_output;
    if (fixed_form) {
        header.activation_steepness_hidden = fixed_steepness(net->activation_steepness_hidden, m);
        header.activation_steepness_output = fixed_steepness(net->activation_steepness_output, m);
    } else {
        header.activation_steepness_hidden = static_cast<double>(net->activation_steepness_hidden);
        header.activation_steepness_output = static_cast<double>(net->activation_steepness_output);
    }
    write_header(out, header, fixed_form, decimal_point);

    for (const pelk_layer *layer = net->layer_begin; layer != net->layer_end; ++layer) {
        out.put_unsigned(pelk::layer_size(layer));
        out.put(' ');
    }
    out.put('\n');

    for (const pelk_layer *layer = net->layer_begin; layer != net->layer_end; ++layer) {
        for (const pelk_neuron *neuron = layer->neuron_begin; neuron != layer->neuron_end; ++neuron) {
            out.put_unsigned(neuron->connection_count);
            out.put(' ');
        }
        out.put('\n');
    }

    // The whole weight and source arrays in order, shares and all.
    const pelk_value *weights = pelk::network::first_weight(net);
    pelk_neuron *const *sources = pelk::network::first_source(net);
    for (uint32_t i = 0; i < net->total_connections; ++i) {
        out.put('(');
        out.put_unsigned(pelk::neuron_index(net, sources[i]));
        out.put(' ');
        if (fixed_form)
            out.put_signed(fixed_weight(weights[i], m));
        else
            put_real(out, static_cast<double>(weights[i]));
        out.put(") ", 2);
    }
    out.put('\n');
    out.flush();
}

}  // namespace pelk::files

void pelk_save(pelk_network *net, const char *configuration_file) {
    pelk::files::save_to_file(net, configuration_file, false);
}

int32_t pelk_save_to_fixed(pelk_network *net, const char *configuration_file) {
    return pelk::files::save_to_file(net, configuration_file, true);
}

int32_t pelk_save_to_stream(pelk_network *net, FILE *stream) {
    return pelk::files::save_to_stream(net, stream, false) < 0 ? -1 : 0;
}

int32_t pelk_save_to_fixed_stream(pelk_network *net, FILE *stream) {
    return pelk::files::save_to_stream(net, stream, true);
}
