// The output error step that every training algorithm starts from.

#include <cmath>
#include <cstdint>

#include "common/error_reporting.hpp"
#include "common/allocation.hpp"
#include "network/network_record.hpp"
#include "training/training.hpp"

namespace {

// Beyond these bounds the logarithm of the tanh error function would grow
// without limit; the error is then held at +-17.
constexpr double kTanhBound = 0.9999999;
constexpr double kTanhLimit = 17.0;

}  // namespace

void pelk_compute_output_error(pelk_network *net, const pelk_value *desired_output) {
    if (net->error_terms == nullptr) {
        net->error_terms = pelk::allocate_array<pelk_value>(net->total_neurons);
        if (net->error_terms == nullptr) {
            pelk_report_error(pelk_errors_of(net), PELK_E_NO_MEMORY);
            return;
        }
    }
    for (uint32_t n = 0; n < net->total_neurons; ++n) net->error_terms[n] = 0.0;

    const uint32_t function = net->activation_function_output;
    const pelk_value steepness = net->activation_steepness_output;
    const bool symmetric = function == PELK_SIGMOID_SYMMETRIC || function == PELK_SIGMOID_SYMMETRIC_STEPWISE;
    const bool tanh_error = net->train_error_function != PELK_ERRORFUNC_LINEAR;

    const pelk_neuron *output = (net->layer_end - 1)->neuron_begin;
    pelk_value *terms = net->error_terms + pelk_neuron_index(net, output);
    for (uint32_t i = 0; i < net->num_output; ++i) {
        const pelk_value y = output[i].value;
        pelk_value difference = desired_output[i] - y;
        if (symmetric) difference /= 2;

        // The error is measured before the tanh stretch: the stretch serves
        // the gradient only.
        net->mse_sum = static_cast<float>(static_cast<double>(net->mse_sum) + difference * difference);

        if (tanh_error) {
            if (difference < -kTanhBound)
                difference = -kTanhLimit;
            else if (difference > kTanhBound)
                difference = kTanhLimit;
            else
                difference = std::log((1.0 + difference) / (1.0 - difference));
        }
        terms[i] = pelk_activation_derivative(function, steepness, y) * difference;
    }
    ++net->mse_count;
}
