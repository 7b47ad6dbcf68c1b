// The output error step that every training algorithm starts from.

#include "training/output_error.hpp"

#include <cstdint>

#include "common/allocation.hpp"
#include "common/error_reporting.hpp"
#include "execution/activation_table.hpp"
#include "network/network_record.hpp"
#include "training/derivatives.hpp"

namespace pelk::training {

void compute_output_error(pelk_network *net, const pelk_value *desired_output) {
    if (net->error_terms == nullptr) {
        net->error_terms = allocate_array<pelk_value>(net->total_neurons);
        if (net->error_terms == nullptr) {
            pelk::report_error(pelk::errors_of(net), PELK_E_NO_MEMORY);
            return;
        }
    }
    for (uint32_t n = 0; n < net->total_neurons; ++n) net->error_terms[n] = 0.0;

    const uint32_t function = net->activation_function_output;
    const pelk_value steepness = net->activation_steepness_output;
    const bool halved = execution::activation_facts(function).halves_output_error;
    const bool tanh_error = net->train_error_function != PELK_ERRORFUNC_LINEAR;

    const pelk_neuron *output = (net->layer_end - 1)->neuron_begin;
    pelk_value *terms = net->error_terms + pelk::neuron_index(net, output);
    for (uint32_t i = 0; i < net->num_output; ++i) {
        const pelk_value y = output[i].value;
        pelk_value difference = output_difference(halved, desired_output[i], y);

        // The error is measured before the tanh stretch: the stretch serves
        // the gradient only.
        net->mse_sum = static_cast<float>(static_cast<double>(net->mse_sum) + difference * difference);

        if (tanh_error) difference = tanh_stretch(difference);
        terms[i] = activation_derivative(function, steepness, y) * difference;
    }
    ++net->mse_count;
}

}  // namespace pelk::training
