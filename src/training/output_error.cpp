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

OutputRule output_rule(const pelk_network *net) {
    OutputRule rule;
    rule.function = net->activation_function_output;
    rule.steepness = net->activation_steepness_output;
    rule.halved = execution::activation_facts(rule.function).halves_output_error;
    rule.softmax = execution::activation_facts(rule.function).whole_layer;
    rule.cross_entropy = net->train_error_function == PELK_ERRORFUNC_CROSS_ENTROPY;
    rule.tanh_error = net->train_error_function != PELK_ERRORFUNC_LINEAR && !rule.cross_entropy;
    return rule;
}

namespace {

// The step of output_term, inlined into the loop of output_terms.
[[gnu::always_inline]] inline double term_of(const OutputRule &rule, double desired, double y, float *mse_sum,
                                             double *cross_entropy_sum) {
    double difference = output_difference(rule.halved, desired, y);
    // The error is measured before the tanh stretch: the stretch serves the
    // gradient only.
    *mse_sum = static_cast<float>(static_cast<double>(*mse_sum) + difference * difference);
    // Training sums the cross-entropy only when it trains with it: the
    // logarithms would slow every other epoch down.
    if (rule.cross_entropy) *cross_entropy_sum += cross_entropy_share(rule.softmax, desired, y);

    if (rule.cross_entropy) return rule.softmax ? desired - y : (2.0 * rule.steepness) * (desired - y);
    if (rule.tanh_error) difference = tanh_stretch(difference);
    return activation_derivative(rule.function, rule.steepness, y) * difference;
}

}  // namespace

double output_term(const OutputRule &rule, double desired, double y, float *mse_sum, double *cross_entropy_sum) {
    return term_of(rule, desired, y, mse_sum, cross_entropy_sum);
}

void output_terms(const OutputRule &rule, const pelk_value *desired, const pelk_value *y, pelk_value *terms,
                  uint32_t count, float *mse_sum, double *cross_entropy_sum) {
    float mse = *mse_sum;
    double cross_entropy = *cross_entropy_sum;
    for (uint32_t i = 0; i < count; ++i) terms[i] = term_of(rule, desired[i], y[i], &mse, &cross_entropy);
    *mse_sum = mse;
    *cross_entropy_sum = cross_entropy;
}

void compute_output_error(pelk_network *net, const pelk_value *desired_output) {
    if (net->error_terms == nullptr) {
        net->error_terms = allocate_array<pelk_value>(net->total_neurons);
        if (net->error_terms == nullptr) {
            pelk::report_error(pelk::errors_of(net), PELK_E_NO_MEMORY);
            return;
        }
    }
    for (uint32_t n = 0; n < net->total_neurons; ++n) net->error_terms[n] = 0.0;

    const OutputRule rule = output_rule(net);
    double &cross_entropy_sum = network::extras_of(net).cross_entropy_sum;
    const pelk_neuron *output = (net->layer_end - 1)->neuron_begin;
    pelk_value *terms = net->error_terms + pelk::neuron_index(net, output);
    for (uint32_t i = 0; i < net->num_output; ++i)
        terms[i] = output_term(rule, desired_output[i], output[i].value, &net->mse_sum, &cross_entropy_sum);
    ++net->mse_count;
}

}  // namespace pelk::training
