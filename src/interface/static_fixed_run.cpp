// The fixed-point forward pass over a network's topology, for programs built
// in either configuration: the floating tool checks a conversion by running
// the converted numbers exactly as the fixed-point library will.
#include <cstdint>

#include "common/value.hpp"
#include "execution/activation_table.hpp"
#include "execution/stepwise.hpp"
#include "network/network_record.hpp"
#include "pelk_static.h"

namespace {

using pelk::execution::activation_facts;

// One layer's activation in raw units, as the fixed-point activation step
// evaluates it: the sigmoids through the table the fixed-point reader builds,
// the thresholds by their sign.
struct FixedActivation {
    uint32_t function = 0;
    bool by_table = false;
    int32_t steepness = 0;
    uint32_t decimal_point = 0;
    int32_t one = 0;
    int32_t lower = 0;
    int32_t results[6] = {};
    int32_t values[6] = {};

    FixedActivation(uint32_t f, int32_t s, uint32_t dp) : function(f), steepness(s), decimal_point(dp) {
        one = static_cast<int32_t>(uint32_t{1} << dp);
        lower = activation_facts(f).range == pelk::execution::Range::minus_one_to_one ? -one : 0;
        by_table = pelk::execution::evaluated_by_table(f, true);
        if (by_table) pelk_static_fixed_stepwise_table(f, s, dp, results, values);
    }

    int32_t operator()(int32_t sum) const {
        if (by_table) return pelk::execution::stepwise_table_value<int32_t>(values, results, lower, one, sum);
        if (function == PELK_RELU || function == PELK_LEAKY_RELU)
            return pelk::execution::fixed_rectified(function == PELK_LEAKY_RELU, steepness, sum, decimal_point);
        return sum < 0 ? lower : one;  // the two thresholds
    }
};

}  // namespace

int32_t pelk_static_run_fixed_form(const pelk_network *net, const pelk_static_fixed_form *form,
                                   const int32_t *weights, const int32_t *inputs, int32_t *outputs,
                                   int32_t *scratch) {
    const uint32_t hidden_f = net->activation_function_hidden, output_f = net->activation_function_output;
    if (form->decimal_point > pelk::kMaxDecimalPoint) return -1;
    if (!pelk::execution::runs_in(output_f, true)) return -1;
    if (net->layer_end - net->layer_begin > 2 && !pelk::execution::runs_in(hidden_f, true)) return -1;
    const uint32_t dp = form->decimal_point;
    const FixedActivation hidden(hidden_f, form->steepness_hidden, dp);
    const FixedActivation output(output_f, form->steepness_output, dp);

    const pelk_neuron *block = net->layer_begin->neuron_begin;
    const pelk_value *first_weight = pelk::network::first_weight(net);
    // Inputs, then the bias neuron at 1.0 of every layer that feeds another
    // (the output layer's bias, the block's last neuron, is read by none and
    // lies beyond the pelk_get_total_neurons values of scratch).
    for (uint32_t i = 0; i < net->num_input; ++i) scratch[i] = inputs[i];
    const pelk_layer *last = net->layer_end - 1;
    for (const pelk_layer *k = net->layer_begin; k != last; ++k) scratch[k->neuron_end - 1 - block] = hidden.one;
    for (const pelk_layer *k = net->layer_begin + 1; k != net->layer_end; ++k) {
        const FixedActivation &activation = k == last ? output : hidden;
        for (const pelk_neuron *neuron = k->neuron_begin; neuron + 1 < k->neuron_end; ++neuron) {
            // Each product is shifted before it is added and the sum wraps:
            // the order of the terms does not change the result.
            int32_t sum = 0;
            const int32_t *w = neuron->connection_count != 0 ? weights + (neuron->weights - first_weight) : nullptr;
            for (uint32_t j = 0; j < neuron->connection_count; ++j)
                sum = pelk::wrap_add(sum, pelk::fixed_multiply(w[j], scratch[neuron->sources[j] - block], dp));
            scratch[neuron - block] = activation(sum);
        }
    }
    const pelk_neuron *result = last->neuron_begin;
    for (uint32_t i = 0; i < net->num_output; ++i) outputs[i] = scratch[result + i - block];
    return 0;
}
