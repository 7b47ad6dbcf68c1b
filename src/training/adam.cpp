// Adam: per connection, running means of the gradient and of its square,
// corrected for their start at zero; the step is their ratio.

#include "training/adam.hpp"

#include <cmath>
#include <cstdint>

#include "network/network_extras.hpp"
#include "network/network_record.hpp"
#include "training/epochs.hpp"

namespace pelk::training {

// Walks the parallel arrays by connection index. The beta powers persist in the extras, so each
// call with pairs counts as one step.
void apply_adam_update(pelk_network *net, uint32_t num_data) {
    pelk_value *weights = pelk::network::first_weight(net);
    pelk_value *slopes = net->slopes;
    pelk_value *first_moments = net->previous_steps;
    pelk_value *second_moments = net->previous_slopes;
    if (weights == nullptr || slopes == nullptr || first_moments == nullptr || second_moments == nullptr) return;
    const uint32_t count = net->total_connections;
    if (num_data == 0) {
        for (uint32_t k = 0; k < count; ++k) slopes[k] = 0.0;
        return;
    }

    network::NetworkExtras &extras = network::extras_of(net);
    const double step_size = static_cast<double>(extras.adam_step_size);
    const double beta1 = static_cast<double>(extras.adam_beta1);
    const double beta2 = static_cast<double>(extras.adam_beta2);
    const double epsilon = static_cast<double>(extras.adam_epsilon);
    // Advanced once per step, outside the loop. From a power of 1 and beta1 = 0.9, correction1 is
    // 0.1; with zero moments m is 0.1 * g, and the quotient restores g.
    extras.adam_beta1_power *= beta1;
    extras.adam_beta2_power *= beta2;
    const double correction1 = 1.0 - extras.adam_beta1_power;
    const double correction2 = 1.0 - extras.adam_beta2_power;
    const double pairs = static_cast<double>(num_data);

    // The slopes sum (desired - actual) * source: the negative gradient of
    // the error summed over the batch.
    for (uint32_t k = 0; k < count; ++k) {
        // A slope of 6 over 3 pairs gives g = -2, so the subtraction below raises the weight.
        const double g = -(slopes[k] / pairs);
        const double m = beta1 * first_moments[k] + (1.0 - beta1) * g;
        const double v = beta2 * second_moments[k] + ((1.0 - beta2) * g) * g;
        first_moments[k] = m;
        second_moments[k] = v;
        weights[k] = weights[k] - (step_size * (m / correction1)) / (std::sqrt(v / correction2) + epsilon);
        slopes[k] = 0.0;
    }
}

float epoch_adam(pelk_network *net, const pelk_train_data *data) {
    const bool ready = ensure_adaptive_arrays(net);
    // Reset before the check, so a failed setup does not return the previous epoch's error.
    pelk_reset_MSE(net);
    if (!ready) return pelk_get_MSE(net);
    const uint32_t batch = network::extras_of(net).batch_size > 0 ? network::extras_of(net).batch_size : 1;
    for (uint32_t start = 0; start < data->num_data; start += batch) {
        // A view of the batch's pairs; it owns nothing.
        pelk_train_data view = *data;
        view.error = pelk_error_record{PELK_E_NONE, nullptr, nullptr};
        // Ten pairs in batches of 4 give views of 4, 4 and 2.
        view.num_data = data->num_data - start < batch ? data->num_data - start : batch;
        view.inputs = data->inputs + start;
        view.outputs = data->outputs + start;
        // A failure ends the epoch without this batch's step; earlier steps remain.
        if (!accumulate_pairs(net, &view)) break;
        apply_adam_update(net, view.num_data);
        // Leaves before start += batch could wrap in 32 bits and begin again at an earlier pair.
        if (data->num_data - start <= batch) break;
    }
    return pelk_get_MSE(net);
}

}  // namespace pelk::training
