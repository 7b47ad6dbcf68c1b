// One epoch of each training algorithm over a data set, and the error of a
// network over a data set.

#include "training/epochs.hpp"

#include <cstdint>
#include <cstdio>

#include "common/allocation.hpp"
#include "common/error_reporting.hpp"
#include "execution/packed_weights.hpp"
#include "execution/run_many.hpp"
#include "training/adam.hpp"
#include "training/backpropagation.hpp"
#include "training/batch_epoch_lanes.hpp"
#include "training/batch_training.hpp"
#include "training/error_measurement.hpp"
#include "training/layered_pairs.hpp"
#include "training/output_error.hpp"
#include "training/quickprop.hpp"
#include "training/rprop.hpp"
#include "training/setup_check.hpp"

namespace pelk::training {

bool accumulate_pairs(pelk_network *net, const pelk_train_data *data) {
    uint32_t i = 0;
    // The first pair takes the plain steps while the arrays they allocate
    // are missing, so that a failure is met where the plain loop meets it.
    if (net->error_terms == nullptr || net->slopes == nullptr) {
        if (data->num_data == 0) return true;
        pelk_run(net, data->inputs[0]);
        compute_output_error(net, data->outputs[0]);
        if (net->error_terms == nullptr) return false;
        propagate_error_terms(net);
        accumulate_slopes(net);
        if (net->slopes == nullptr) return false;
        i = 1;
    }
    if (accumulate_pairs_in_blocks(net, data, i)) return true;
    for (; i < data->num_data; ++i) {
        pelk_run(net, data->inputs[i]);
        compute_output_error(net, data->outputs[i]);
        if (net->error_terms == nullptr) return false;
        propagate_error_terms(net);
        accumulate_slopes(net);
        if (net->slopes == nullptr) return false;
    }
    return true;
}

bool ensure_adaptive_arrays(pelk_network *net) {
    if (net->previous_slopes == nullptr) prepare_training_arrays(net);
    return net->slopes != nullptr && net->previous_steps != nullptr && net->previous_slopes != nullptr;
}

bool check_train_shape(pelk_network *net, const pelk_train_data *data) {
    if (data->num_input == net->num_input && data->num_output == net->num_output) return true;
    pelk::report_error(pelk::errors_of(net), PELK_E_TRAIN_MISMATCH);
    return false;
}

bool check_training_algorithm(pelk_network *net) {
    switch (net->training_algorithm) {
        case PELK_TRAIN_INCREMENTAL:
        case PELK_TRAIN_BATCH:
        case PELK_TRAIN_RPROP:
        case PELK_TRAIN_QUICKPROP:
        case PELK_TRAIN_ADAM:
            return true;
        default:
            break;
    }
    char what[64];
    std::snprintf(what, sizeof what, "training algorithm %u is not one of 0 to 4",
                  static_cast<unsigned>(net->training_algorithm));
    pelk::report_error(pelk::errors_of(net), PELK_E_INVALID_ARGUMENT, what);
    return false;
}

float epoch_incremental(pelk_network *net, const pelk_train_data *data) {
    pelk_reset_MSE(net);
    // pelk_train_epoch has checked the whole set: the pairs skip the check.
    uint32_t i = 0;
    // The first pair allocates the error terms where the plain steps would.
    if (net->error_terms == nullptr && data->num_data != 0) {
        train_pair_plainly(net, data->inputs[0], data->outputs[0]);
        if (net->error_terms == nullptr) return pelk_get_MSE(net);
        i = 1;
    }
    // The layout is checked once for the epoch: the pairs change weights and
    // values only.
    LayeredPairs pairs;
    if (pairs.prepare(net, data->num_data - i > 1)) {
        for (; i < data->num_data; ++i) {
            // The next pair's inputs are on their way while this pair trains.
            if (i + 1 < data->num_data) prefetch_values(data->inputs[i + 1], data->num_input);
            pairs.train(data->inputs[i], data->outputs[i]);
        }
        pairs.finish();
        return pelk_get_MSE(net);
    }
    for (; i < data->num_data; ++i) {
        train_pair_plainly(net, data->inputs[i], data->outputs[i]);
        if (net->error_terms == nullptr) break;
    }
    return pelk_get_MSE(net);
}

float epoch_batch(pelk_network *net, const pelk_train_data *data) {
    pelk_reset_MSE(net);
    if (accumulate_pairs(net, data)) apply_batch_update(net, data->num_data);
    return pelk_get_MSE(net);
}

float epoch_rprop(pelk_network *net, const pelk_train_data *data) {
    const bool ready = ensure_adaptive_arrays(net);
    pelk_reset_MSE(net);
    if (ready && accumulate_pairs(net, data)) apply_rprop_update(net, data->num_data);
    return pelk_get_MSE(net);
}

float epoch_quickprop(pelk_network *net, const pelk_train_data *data) {
    const bool ready = ensure_adaptive_arrays(net);
    pelk_reset_MSE(net);
    if (ready && accumulate_pairs(net, data)) apply_quickprop_update(net, data->num_data);
    return pelk_get_MSE(net);
}

}  // namespace pelk::training

float pelk_train_epoch(pelk_network *net, const pelk_train_data *data) {
    using namespace pelk::training;
    const pelk::execution::WeightsChanging changing(net);
    if (!check_train_shape(net, data)) return 0.0f;
    if (!check_train_setup(net, data)) return 0.0f;
    switch (net->training_algorithm) {
        case PELK_TRAIN_INCREMENTAL:
            return epoch_incremental(net, data);
        case PELK_TRAIN_BATCH:
            return epoch_batch(net, data);
        case PELK_TRAIN_RPROP:
            return epoch_rprop(net, data);
        case PELK_TRAIN_QUICKPROP:
            return epoch_quickprop(net, data);
        case PELK_TRAIN_ADAM:
            return epoch_adam(net, data);
        default:
            check_training_algorithm(net);
            return 0.0f;
    }
}

float pelk_test_data(pelk_network *net, const pelk_train_data *data) {
    if (!pelk::training::check_train_shape(net, data)) return 0.0f;
    pelk_reset_MSE(net);
    // The pairs go through the network a chunk at a time, side by side; the
    // errors join the sum pair after pair, as pelk_test adds them.
    constexpr uint32_t kChunk = 129;
    pelk_value stack[kChunk * 16];
    const uint64_t wanted = static_cast<uint64_t>(kChunk) * net->num_output;
    pelk_value *outputs = wanted <= kChunk * 16 ? stack : pelk::allocate_array<pelk_value>(wanted);
    if (outputs == nullptr) {
        for (uint32_t i = 0; i < data->num_data; ++i) pelk_test(net, data->inputs[i], data->outputs[i]);
        return pelk_get_MSE(net);
    }
    for (uint32_t first = 0; first < data->num_data; first += kChunk) {
        const uint32_t n = data->num_data - first < kChunk ? data->num_data - first : kChunk;
        pelk::execution::run_many(net, {nullptr, data->inputs + first, net->num_input}, n, outputs);
        for (uint32_t p = 0; p < n; ++p)
            pelk::training::add_output_errors(net, outputs + static_cast<uint64_t>(p) * net->num_output,
                                              data->outputs[first + p]);
    }
    if (outputs != stack) pelk::release(outputs);
    return pelk_get_MSE(net);
}
