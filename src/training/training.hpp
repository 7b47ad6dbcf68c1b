// Training steps shared by the algorithms and the epoch drivers (floating
// configuration only).
#pragma once

#include <cstdint>

#include "pelk.h"

// Output error step: accumulates the squared differences and sets the output
// neurons' error terms (all other terms 0). Reports PELK_E_NO_MEMORY and does
// nothing else if error_terms cannot be allocated.
void pelk_compute_output_error(pelk_network *net, const pelk_value *desired_output);

namespace pelk {

// The clamps keep the derivative away from 0 at saturated outputs, so that a
// neuron stuck at 0 or 1 still learns. They are the float values widened.
inline constexpr double kSigmoidLow = static_cast<double>(0.01f);
inline constexpr double kSigmoidHigh = static_cast<double>(0.99f);
inline constexpr double kSymmetricLow = static_cast<double>(-0.98f);
inline constexpr double kSymmetricHigh = static_cast<double>(0.98f);

}  // namespace pelk

// Derivative of an activation function at the neuron output y (0 for the
// functions that have none). Inline: the error steps call it per neuron.
inline pelk_value pelk_activation_derivative(uint32_t activation_function, pelk_value steepness, pelk_value y) {
    switch (activation_function) {
        case PELK_LINEAR:
            return steepness;
        case PELK_SIGMOID:
        case PELK_SIGMOID_STEPWISE:
            if (y < pelk::kSigmoidLow)
                y = pelk::kSigmoidLow;
            else if (y > pelk::kSigmoidHigh)
                y = pelk::kSigmoidHigh;
            return ((2.0 * steepness) * y) * (1.0 - y);
        case PELK_SIGMOID_SYMMETRIC:
        case PELK_SIGMOID_SYMMETRIC_STEPWISE:
            if (y < pelk::kSymmetricLow)
                y = pelk::kSymmetricLow;
            else if (y > pelk::kSymmetricHigh)
                y = pelk::kSymmetricHigh;
            return steepness * (1.0 - y * y);
        default:
            return 0.0;
    }
}

// Carries the error terms back through the hidden layers. A hidden function
// without a derivative reports PELK_E_TRAIN_ACTIVATION and stops there.
void pelk_propagate_error_terms(pelk_network *net);

// Changes every weight by learning_rate * error term * source value.
void pelk_apply_incremental_update(pelk_network *net);

// Adds error term * source value of every connection into slopes (allocated
// on first use; PELK_E_NO_MEMORY and nothing added if that fails).
void pelk_accumulate_slopes(pelk_network *net);

// Runs the pairs begin .. num_data - 1 of a batch epoch several at a time
// and adds their slopes, leaving the network, its error sum and its slopes
// exactly as the pair-by-pair loop would. Returns false, having done
// nothing, where that path does not apply (the error terms and slopes must
// exist already); the caller then takes the plain loop.
bool pelk_accumulate_pairs_in_blocks(pelk_network *net, const pelk_train_data *data, uint32_t begin);

// y[i] := y[i] + a * x[i] for i < n (y and x do not overlap). The kernel
// for the instruction set in use can be taken once for a loop of calls.
void pelk_add_scaled(pelk_value *y, pelk_value a, const pelk_value *x, uint32_t n);
namespace pelk {
using AddScaled = void (*)(pelk_value *y, pelk_value a, const pelk_value *x, uint32_t n);
}
pelk::AddScaled pelk_add_scaled_kernel();

// Over the `count` rows of a layer laid out `stride` apart:
// rows[m * stride + i] := rows[m * stride + i] + factors[m] * x[i] (i < n);
// and y[i] := y[i] + factors[m] * rows[m * stride + i] for m = 0, 1, ... in
// turn, each product added on its own.
void pelk_add_scaled_rows(pelk_value *rows, uint64_t stride, uint32_t count, const pelk_value *factors,
                          const pelk_value *x, uint32_t n);
void pelk_add_weighted_rows(pelk_value *y, const pelk_value *rows, uint64_t stride, uint32_t count,
                            const pelk_value *factors, uint32_t n);

// (Re)sets slopes, previous_steps and previous_slopes for a fresh run.
void pelk_prepare_training_arrays(pelk_network *net);

// End-of-epoch weight updates. Each needs the arrays it reads (slopes, and
// for RPROP and Quickprop the two previous arrays) and does nothing without
// them. Batch and Quickprop leave the weights alone for an epoch without
// pairs, since their step is the learning rate divided by the pair count.
void pelk_apply_batch_update(pelk_network *net, uint32_t num_data);
void pelk_apply_rprop_update(pelk_network *net, uint32_t num_data);
void pelk_apply_quickprop_update(pelk_network *net, uint32_t num_data);

// One epoch of each algorithm; returns the epoch's mean square error. An
// epoch whose arrays cannot be allocated stops at that point (the failure is
// reported) and changes no weight through a missing array.
float pelk_epoch_incremental(pelk_network *net, const pelk_train_data *data);
float pelk_epoch_batch(pelk_network *net, const pelk_train_data *data);
float pelk_epoch_rprop(pelk_network *net, const pelk_train_data *data);
float pelk_epoch_quickprop(pelk_network *net, const pelk_train_data *data);

// True when the data set's vectors have the network's input and output
// counts; otherwise reports PELK_E_TRAIN_MISMATCH on the network.
bool pelk_check_train_shape(pelk_network *net, const pelk_train_data *data);

namespace pelk {

// Fully connected layered networks keep connection i of every neuron on
// neuron i of the layer before, so the source can be found by position; every
// other network is walked through its sources. The rate is compared as the
// 32-bit float it is stored as.
inline bool connects_by_position(const pelk_network *net) {
    return net->connection_rate >= 1.0f && net->shortcut_connections == 0;
}

// Connections of a neuron that are walked by position: never more than the
// layer before holds, as in the forward pass, so that a neuron whose count
// does not fit the layout cannot reach past the layer.
inline uint32_t positional_count(const pelk_neuron *neuron, const pelk_layer *previous) {
    const uint32_t size = static_cast<uint32_t>(previous->neuron_end - previous->neuron_begin);
    return neuron->connection_count < size ? neuron->connection_count : size;
}

// The values of a layer's neurons side by side, for the vector steps: false
// (and nothing copied) if the layer holds more than `capacity` neurons.
inline bool gather_values(const pelk_layer *layer, pelk_value *values, uint32_t capacity) {
    const uint32_t size = static_cast<uint32_t>(layer->neuron_end - layer->neuron_begin);
    if (size > capacity) return false;
    for (uint32_t i = 0; i < size; ++i) values[i] = layer->neuron_begin[i].value;
    return true;
}

// True when the neurons of a layer of a network connected by position have
// their weights in consecutive rows of one length, `stride`, all walked in
// full, and its bias neuron has none: then the row steps above apply.
inline bool uniform_rows(const pelk_layer *layer, uint32_t *stride) {
    const pelk_neuron *first = layer->neuron_begin;
    const uint32_t c = positional_count(first, layer - 1);
    if (layer->neuron_end - first < 2 || c == 0 || first->weights == nullptr) return false;
    if (layer->neuron_end[-1].connection_count != 0) return false;
    uint64_t offset = 0;
    for (const pelk_neuron *n = first; n + 1 < layer->neuron_end; ++n, offset += c)
        if (n->connection_count != c || n->weights != first->weights + offset) return false;
    *stride = c;
    return true;
}

// Room for the gathered values of a layer, on the stack.
inline constexpr uint32_t kGatheredValues = 1024;

}  // namespace pelk
