#include <cstdint>
#include <cstdio>

#include "errors/error_reporting.hpp"
#include "execution/activation.hpp"
#include "execution/value.hpp"
#include "network/network_storage.hpp"

namespace {

// Adds the c terms weights[j] * value_at(j) to sum. In double the order fixes
// the rounding: the leading c mod 4 terms one at a time from the highest index
// down, then groups of four added among themselves before they join the sum.
// In fixed point every product is shifted before it is added and the sum
// wraps, so the order does not matter.
template <typename ValueAt>
pelk_value add_terms(pelk_value sum, const pelk_value *weights, ValueAt value_at, uint32_t c,
                     uint32_t decimal_point) {
    if constexpr (pelk::kFixed) {
        for (uint32_t j = 0; j < c; ++j)
            sum = pelk::wrap_add(sum, pelk::fixed_multiply(weights[j], value_at(j), decimal_point));
        return sum;
    } else {
        (void)decimal_point;
        const uint32_t q = c % 4;
        for (uint32_t j = q; j > 0; --j) sum += weights[j - 1] * value_at(j - 1);
        for (uint32_t i = q; i < c; i += 4) {
            const double g = ((weights[i] * value_at(i) + weights[i + 1] * value_at(i + 1)) +
                              weights[i + 2] * value_at(i + 2)) +
                             weights[i + 3] * value_at(i + 3);
            sum += g;
        }
        return sum;
    }
}

// Terms whose source neurons are the first ones of a layer, in order.
pelk_value add_layer_terms(pelk_value sum, const pelk_value *weights, const pelk_neuron *first, uint32_t c,
                           uint32_t decimal_point) {
    return add_terms(sum, weights, [first](uint32_t j) { return first[j].value; }, c, decimal_point);
}

// The weighted sum of one neuron of layer k. The full path relies on the
// weight order of fully connected and shortcut networks and never follows a
// source reference; the sparse path pairs every weight with its source. A
// run is never longer than its layer, so a neuron whose count does not fit
// the layout cannot read outside the neuron block.
pelk_value neuron_sum(const pelk_network *net, const pelk_layer *k, const pelk_neuron *neuron, bool full,
                      uint32_t decimal_point) {
    pelk_value sum = 0;
    const pelk_value *weights = neuron->weights;
    uint32_t remaining = neuron->connection_count;
    if (!full) {
        const pelk_neuron *const *sources = neuron->sources;
        return add_terms(sum, weights, [sources](uint32_t j) { return sources[j]->value; }, remaining,
                         decimal_point);
    }
    if (net->shortcut_connections != 0) {
        for (const pelk_layer *e = net->layer_begin; e + 1 < k; ++e) {
            uint32_t n = pelk_layer_size(e) - 1;
            if (n > remaining) n = remaining;
            sum = add_layer_terms(sum, weights, e->neuron_begin, n, decimal_point);
            weights += n;
            remaining -= n;
        }
    }
    const pelk_layer *previous = k - 1;
    const uint32_t previous_size = pelk_layer_size(previous);
    if (remaining > previous_size) remaining = previous_size;
    return add_layer_terms(sum, weights, previous->neuron_begin, remaining, decimal_point);
}

// Fixed point only: an input beyond +-1.0 may make the sums wrap. The line
// goes to standard output, not to the error record; the input is used as is.
void warn_if_out_of_range(const pelk_network *net, uint32_t index, pelk_value input) {
    if constexpr (pelk::kFixed) {
        const int64_t m = pelk::multiplier_of(net);
        const int64_t raw = input;
        if (raw > m || raw < -m)
            std::printf(
                "Warning input number %d is out of range -%d - %d with value %d, integer overflow may occur.\n",
                static_cast<int>(index), static_cast<int>(m), static_cast<int>(m), static_cast<int>(raw));
    } else {
        (void)net;
        (void)index;
        (void)input;
    }
}

}  // namespace

pelk_value *pelk_run(pelk_network *net, const pelk_value *input) {
    // Functions, steepness and tables stay fixed for the whole pass.
    const pelk_activation_setting hidden = pelk::hidden_activation_setting(net);
    const pelk_activation_setting output = pelk::output_activation_setting(net);
    const pelk_value one = pelk::one_of(net);
    const uint32_t decimal_point = pelk::decimal_point_of(net);
    // A NaN rate compares false and takes the sparse path.
    const bool full = net->connection_rate >= 1.0f;

    pelk_neuron *inputs = net->layer_begin->neuron_begin;
    for (uint32_t i = 0; i < net->num_input; ++i) {
        warn_if_out_of_range(net, i, input[i]);
        inputs[i].value = input[i];
    }

    const pelk_layer *last = net->layer_end - 1;
    for (const pelk_layer *k = net->layer_begin + 1; k != net->layer_end; ++k) {
        (k - 1)->neuron_end[-1].value = one;
        const pelk_activation_setting &setting = k == last ? output : hidden;
        for (pelk_neuron *neuron = k->neuron_begin; neuron + 1 < k->neuron_end; ++neuron) {
            const pelk_value sum = neuron_sum(net, k, neuron, full, decimal_point);
            if (!pelk_activation_step(net, setting, sum, &neuron->value))
                pelk_report_error(pelk_errors_of(net), PELK_E_USE_ACTIVATION);
        }
    }

    const pelk_neuron *result = last->neuron_begin;
    for (uint32_t i = 0; i < net->num_output; ++i) net->outputs[i] = result[i].value;
    return net->outputs;
}
