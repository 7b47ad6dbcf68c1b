// The output error step that every training algorithm starts from.

#include "training/output_error.hpp"

#include <cstdint>

#include "common/allocation.hpp"
#include "common/error_reporting.hpp"
#include "execution/activation_table.hpp"
#include "network/network_extras.hpp"
#include "network/network_record.hpp"
#include "training/derivatives.hpp"

namespace pelk::training {

// Gathers what stays the same for every output of a pair, so that compute_output_error and
// LayeredPairs work from one set of choices.
OutputRule output_rule(const pelk_network *net) {
    OutputRule rule;
    rule.function = net->activation_function_output;
    rule.steepness = net->activation_steepness_output;
    rule.halved = execution::activation_facts(rule.function).halves_output_error;
    rule.softmax = execution::activation_facts(rule.function).whole_layer;
    rule.cross_entropy = net->train_error_function == PELK_ERRORFUNC_CROSS_ENTROPY;
    // Reads cross_entropy, so it must come after it: any error function other than linear and
    // cross entropy selects tanh.
    rule.tanh_error = net->train_error_function != PELK_ERRORFUNC_LINEAR && !rule.cross_entropy;
    return rule;
}

// Carries both sums on from the caller's totals and writes them back after the loop; counting the
// pair is left to the caller.
void output_terms(const OutputRule &rule, const pelk_value *desired, const pelk_value *y, pelk_value *terms,
                  uint32_t count, float *mse_sum, double *cross_entropy_sum) {
    float mse = *mse_sum;
    double cross_entropy = *cross_entropy_sum;
    for (uint32_t i = 0; i < count; ++i) terms[i] = output_term(rule, desired[i], y[i], &mse, &cross_entropy);
    *mse_sum = mse;
    *cross_entropy_sum = cross_entropy;
}

void compute_output_error(pelk_network *net, const pelk_value *desired_output) {
    if (net->error_terms == nullptr) {
        net->error_terms = allocate_array<pelk_value>(net->total_neurons);
        // The pair is not counted on this path, and callers recognise the failure by error_terms
        // still being null.
        if (net->error_terms == nullptr) {
            pelk::report_error(pelk::errors_of(net), PELK_E_NO_MEMORY);
            return;
        }
    }
    // Clears the previous pair's terms; those of the inputs and the output bias then stay 0.
    for (uint32_t n = 0; n < net->total_neurons; ++n) net->error_terms[n] = 0.0;

    const OutputRule rule = output_rule(net);
    double &cross_entropy_sum = network::extras_of(net).cross_entropy_sum;
    const pelk_neuron *output = (net->layer_end - 1)->neuron_begin;
    // With 2 inputs, 3 hidden neurons, 1 output and a bias per layer, the output layer starts at
    // index 7 of 9.
    pelk_value *terms = net->error_terms + pelk::neuron_index(net, output);
    for (uint32_t i = 0; i < net->num_output; ++i)
        terms[i] = output_term(rule, desired_output[i], output[i].value, &net->mse_sum, &cross_entropy_sum);
    ++net->mse_count;
}

}  // namespace pelk::training
