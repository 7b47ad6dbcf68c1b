// Mean square error of a network against desired outputs. Shared by both
// configurations: the fixed-point one measures its integer outputs in the same
// real units as the floating one, so that the two errors can be compared.

#include <cstdint>

#include "common/value.hpp"
#include "execution/activation_table.hpp"
#include "network/network_extras.hpp"
#include "training/error_measurement.hpp"
#include "training/output_error.hpp"
#include "common/error_reporting.hpp"
#include "pelk.h"

namespace {

// The difference desired - actual as a real number. The symmetric sigmoids
// span twice the range of the others, so their difference is halved to keep
// the error on the same scale.
double measured_difference(const pelk_network *net, pelk_value desired, pelk_value actual, bool halved) {
    if constexpr (pelk::kFixed) {
        // 64 bits hold the exact difference of any two raw values; the halving
        // truncates toward zero as integer division does.
        int64_t difference = static_cast<int64_t>(desired) - static_cast<int64_t>(actual);
        if (halved) difference /= 2;
        return static_cast<double>(difference) / static_cast<double>(pelk::multiplier_of(net));
    } else {
        return pelk::training::output_difference(halved, static_cast<double>(desired), static_cast<double>(actual));
    }
}

}  // namespace

namespace pelk::training {

void add_output_errors(pelk_network *net, const pelk_value *outputs, const pelk_value *desired_output) {
    const pelk::execution::ActivationFacts &facts = pelk::execution::activation_facts(net->activation_function_output);
    const bool halved = facts.halves_output_error;
    const double one = static_cast<double>(pelk::multiplier_of(net));
    double &cross_entropy_sum = pelk::network::extras_of(net).cross_entropy_sum;
    for (uint32_t i = 0; i < net->num_output; ++i) {
        const double difference = measured_difference(net, desired_output[i], outputs[i], halved);
        net->mse_sum = static_cast<float>(static_cast<double>(net->mse_sum) + difference * difference);
        cross_entropy_sum += pelk::training::cross_entropy_share(
            facts.whole_layer, static_cast<double>(desired_output[i]) / one, static_cast<double>(outputs[i]) / one);
    }
    ++net->mse_count;
}

}  // namespace pelk::training

pelk_value *pelk_test(pelk_network *net, const pelk_value *input, const pelk_value *desired_output) {
    pelk_value *outputs = pelk_run(net, input);
    pelk::training::add_output_errors(net, outputs, desired_output);
    return outputs;
}

float pelk_get_MSE(pelk_network *net) {
    if (net->mse_count == 0) return 0.0f;
    return static_cast<float>(static_cast<double>(net->mse_sum) / static_cast<double>(net->mse_count));
}

void pelk_reset_MSE(pelk_network *net) {
    net->mse_count = 0;
    net->mse_sum = 0.0f;
    pelk::network::extras_of(net).cross_entropy_sum = 0.0;
}

float pelk_get_cross_entropy(const pelk_network *net) {
    if (net->mse_count == 0) return 0.0f;
    return static_cast<float>(pelk::network::extras_of(net).cross_entropy_sum / static_cast<double>(net->mse_count));
}

float pelk_get_error(pelk_network *net) { return pelk_get_MSE(net); }

void pelk_reset_error(pelk_network *net) { pelk_reset_MSE(net); }

// The error of a whole set in double precision, without the network's float
// accumulator: a float sum stops growing once the squared differences fall
// below half a unit of its last place (a sum near 2^24 ignores a unit error),
// so the float figure of a large set can be far too small.
double pelk_mean_square_error(pelk_network *net, const pelk_train_data *data) {
    if (net == nullptr || data == nullptr) {
        pelk::report_error(nullptr, PELK_E_INVALID_ARGUMENT, net == nullptr ? "no network" : "no training data");
        return -1.0;
    }
    if (data->num_input != net->num_input || data->num_output != net->num_output) {
        pelk::report_error(pelk::errors_of(net), PELK_E_TRAIN_MISMATCH);
        return -1.0;
    }
    if (data->num_data == 0) return 0.0;
    const bool halved = pelk::execution::activation_facts(net->activation_function_output).halves_output_error;
    double sum = 0.0;
    for (uint32_t i = 0; i < data->num_data; ++i) {
        const pelk_value *outputs = pelk_run(net, data->inputs[i]);
        for (uint32_t k = 0; k < net->num_output; ++k) {
            const double difference = measured_difference(net, data->outputs[i][k], outputs[k], halved);
            sum += difference * difference;
        }
    }
    return sum / static_cast<double>(data->num_data);
}
