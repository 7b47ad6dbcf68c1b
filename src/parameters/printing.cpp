// Human-readable reports of a network on the message stream (standard output
// unless the caller chose another): the parameter list and the connection grid.
#include <cstdint>
#include <cstdio>

#include "common/error_reporting.hpp"
#include "common/message_stream.hpp"
#include "common/allocation.hpp"
#include "common/value.hpp"
#include "execution/activation_table.hpp"
#include "network/network_record.hpp"

namespace {

// The setters accept any number, so a value outside a name table gets this
// instead of a read past the table's end.
constexpr const char *kUnknownName = "UNKNOWN";

// Indexed by the number stored in the network, so the position of a name is its meaning: an entry
// inserted in the middle would rename all that follow it.
constexpr const char *kTrainingAlgorithmNames[] = {
    "PELK_TRAIN_INCREMENTAL",
    "PELK_TRAIN_BATCH",
    "PELK_TRAIN_RPROP",
    "PELK_TRAIN_QUICKPROP",
    "PELK_TRAIN_ADAM",
};

// Indexed by the stored number too, and bound to the same rule of order.
constexpr const char *kErrorFunctionNames[] = {
    "PELK_ERRORFUNC_LINEAR",
    "PELK_ERRORFUNC_TANH",
    "PELK_ERRORFUNC_CROSS_ENTROPY",
};

// N is deduced from the array itself, so the bound follows when a table grows. With the five
// algorithm names, 4 gives the last one and 5 gives the fallback; a negative number converted to
// uint32_t becomes huge and gets the fallback too.
template <std::size_t N>
const char *name_in(const char *const (&names)[N], uint32_t value) {
    return value < N ? names[value] : kUnknownName;
}

// The lookup answers NULL for a number it has no name for, and NULL must not reach the %s of the
// caller.
const char *activation_name(uint32_t function) {
    const char *name = pelk::execution::activation_function_name(function);
    return name != nullptr ? name : kUnknownName;
}

// Letter of a weight in the grid: its magnitude rounded half up, 'a' for 0
// up to 'z' for 25 and more.
char weight_letter(pelk_value weight) {
    int64_t k;
    if constexpr (pelk::kFixed) {
        // A raw integer is its own rounding; widened so that the most
        // negative weight has a magnitude too.
        const auto raw = static_cast<int64_t>(weight);
        k = raw > 0 ? raw : -raw;
    } else {
        // The sign is dropped before rounding, so -2.5 and 2.5 both become 3 and print as 'd',
        // while 0.4 becomes 0 and prints as 'a'.
        const double magnitude = weight > 0 ? static_cast<double>(weight) : -static_cast<double>(weight);
        k = pelk::truncate_to_int32(magnitude + 0.5);
    }
    // Clamped before the narrowing to char, which would otherwise run past 'z': 40 prints as 'z',
    // just like 25.
    if (k > 25) k = 25;
    return static_cast<char>('a' + k);
}

}  // namespace

// Writes one labelled line per setting and changes nothing in the network. The casts matter
// because the arguments are variadic: each must have exactly the type its format names, int for %d
// and double for %f.
void pelk_print_parameters(pelk_network *net) {
    FILE *out = pelk::message_stream();
    if (out == nullptr) return;
    std::fprintf(out, "Input layer                : %2d neurons, 1 bias\n", static_cast<int>(net->num_input));
    // Starts after the input layer and stops before the output layer, which have lines of their
    // own; a network of two layers prints no hidden line.
    for (const pelk_layer *layer = net->layer_begin + 1; layer + 1 < net->layer_end; ++layer)
        std::fprintf(out, "  Hidden layer             : %2d neurons, 1 bias\n",
                    static_cast<int>(pelk::layer_size(layer) - 1));
    std::fprintf(out, "Output layer               : %2d neurons\n", static_cast<int>(net->num_output));
    std::fprintf(out, "Total neurons and biases   : %2d\n", static_cast<int>(pelk_get_total_neurons(net)));
    std::fprintf(out, "Total connections          : %2d\n", static_cast<int>(net->total_connections));
    std::fprintf(out, "Connection rate            : %5.2f\n", static_cast<double>(net->connection_rate));
    std::fprintf(out, "Shortcut connections        : %2d\n", static_cast<int>(net->shortcut_connections));
    std::fprintf(out, "Training algorithm         :  %s\n", name_in(kTrainingAlgorithmNames, net->training_algorithm));
    std::fprintf(out, "Learning rate              : %5.2f\n", static_cast<double>(net->learning_rate));
    std::fprintf(out, "Activation function hidden :  %s\n", activation_name(net->activation_function_hidden));
    std::fprintf(out, "Activation function output :  %s\n", activation_name(net->activation_function_output));
    // This function is no template, so both branches must compile in either configuration even
    // though only one of them runs.
    if constexpr (pelk::kFixed) {
        std::fprintf(out, "Activation steepness hidden: %d\n", static_cast<int>(net->activation_steepness_hidden));
        std::fprintf(out, "Activation steepness output: %d\n", static_cast<int>(net->activation_steepness_output));
        std::fprintf(out, "Decimal point              : %2d\n", static_cast<int>(pelk::decimal_point_of(net)));
        std::fprintf(out, "Multiplier                 : %2d\n", static_cast<int>(pelk::multiplier_of(net)));
    } else {
        std::fprintf(out, "Activation steepness hidden: %5.2f\n", static_cast<double>(net->activation_steepness_hidden));
        std::fprintf(out, "Activation steepness output: %5.2f\n", static_cast<double>(net->activation_steepness_output));
    }
    std::fprintf(out, "Training error function    :  %s\n", name_in(kErrorFunctionNames, net->train_error_function));
    std::fprintf(out, "Quickprop decay            : %9.6f\n", static_cast<double>(net->quickprop_decay));
    std::fprintf(out, "Quickprop mu               : %5.2f\n", static_cast<double>(net->quickprop_mu));
    std::fprintf(out, "RPROP increase factor      : %5.2f\n", static_cast<double>(net->rprop_increase_factor));
    std::fprintf(out, "RPROP decrease factor      : %5.2f\n", static_cast<double>(net->rprop_decrease_factor));
    std::fprintf(out, "RPROP delta min            : %5.2f\n", static_cast<double>(net->rprop_delta_min));
    std::fprintf(out, "RPROP delta max            : %5.2f\n", static_cast<double>(net->rprop_delta_max));
}

// Prints one text line for each non-bias neuron after the input layer, with a letter under every
// source it is connected to and a dot elsewhere. A single buffer of n characters serves all lines.
void pelk_print_connections(pelk_network *net) {
    // Possible sources: every neuron outside the output layer, bias neurons
    // included; a neuron's column is its index in the neuron block.
    FILE *out = pelk::message_stream();
    if (out == nullptr) return;
    const uint32_t n = pelk_get_total_neurons(net) - pelk_get_num_output(net);
    // One character more than the columns, for the terminator; n is widened first so that the
    // addition cannot wrap in 32 bits.
    auto *row = static_cast<char *>(pelk::allocate(static_cast<std::size_t>(n) + 1));
    if (row == nullptr) {
        // The buffer is obtained before the heading is written, so a failure leaves no partial
        // grid on the stream.
        pelk::report_error(&net->error, PELK_E_NO_MEMORY);
        return;
    }
    // Set once for all lines, since the loops below write only to indices under n.
    row[n] = '\0';

    std::fprintf(out, "Layer / Neuron ");
    // Only the last digit of each column number is shown, to keep one character per column: column
    // 12 appears as 2.
    for (uint32_t i = 0; i < n; ++i) std::fprintf(out, "%d", static_cast<int>(i % 10));
    std::fprintf(out, "\n");

    for (const pelk_layer *layer = net->layer_begin + 1; layer < net->layer_end; ++layer) {
        for (const pelk_neuron *d = layer->neuron_begin; d + 1 < layer->neuron_end; ++d) {
            // Wipes the letters of the previous neuron, which would otherwise show up as
            // connections of this one.
            for (uint32_t i = 0; i < n; ++i) row[i] = '.';
            for (uint32_t j = 0; j < d->connection_count; ++j) {
                const pelk_neuron *source = d->sources[j];
                if (source == nullptr) continue;
                // A source without a column is not drawn.
                const uint32_t column = pelk::neuron_index(net, source);
                // The bound also protects the terminator at row[n]. If a source occurs twice, the
                // later connection's letter stays.
                if (column < n) row[column] = weight_letter(d->weights[j]);
            }
            // L counts layers from the input layer as 0, so the first line shows 1. N is the index
            // in the whole neuron block, the same numbering as the columns, and does not restart
            // in each layer.
            std::fprintf(out, "L %3d / N %4d %s\n", static_cast<int>(layer - net->layer_begin),
                        static_cast<int>(pelk::neuron_index(net, d)), row);
        }
    }
    pelk::release(row);
}
