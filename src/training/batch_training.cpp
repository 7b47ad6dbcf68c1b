// What the batch algorithms share: the per-connection training arrays, the
// slope sums of an epoch, and the update of plain batch training.

#include "training/batch_training.hpp"

#include <cstdint>

#include "common/allocation.hpp"
#include "common/error_reporting.hpp"
#include "network/network_extras.hpp"
#include "network/network_record.hpp"
#include "training/add_scaled.hpp"
#include "training/connection_layout.hpp"

namespace {

// Allocates the array if it is missing; false (and a report) if that fails.
bool ensure_array(pelk_network *net, pelk_value **array) {
    if (*array == nullptr) {
        *array = pelk::allocate_array<pelk_value>(net->total_connections);
        if (*array == nullptr) {
            pelk::report_error(pelk::errors_of(net), PELK_E_NO_MEMORY);
            return false;
        }
    }
    return true;
}

void fill(pelk_value *array, uint32_t count, pelk_value value) {
    for (uint32_t k = 0; k < count; ++k) array[k] = value;
}

// RPROP's first epoch compares each slope with this one: positive slopes
// count as keeping their sign, negative ones as changing it.
constexpr double kRpropInitialSlope = 0.0125;

}  // namespace

namespace pelk::training {

void accumulate_slopes(pelk_network *net) {
    if (!ensure_array(net, &net->slopes)) return;

    const bool by_position = connects_by_position(net);
    const pelk_value *first_weight = pelk::network::first_weight(net);
    const pelk_value *terms = net->error_terms;
    pelk_value gathered[kGatheredValues];
    const AddScaled add_scaled = add_scaled_kernel();
    for (pelk_layer *layer = net->layer_begin + 1; layer != net->layer_end; ++layer) {
        const pelk_neuron *previous = (layer - 1)->neuron_begin;
        const bool side_by_side = by_position && gather_values(layer - 1, gathered, kGatheredValues);
        for (const pelk_neuron *n = layer->neuron_begin; n != layer->neuron_end; ++n) {
            if (n->connection_count == 0) continue;
            const pelk_value e = terms[pelk::neuron_index(net, n)];
            pelk_value *slopes = net->slopes + (n->weights - first_weight);
            if (side_by_side) {
                add_scaled(slopes, e, gathered, positional_count(n, layer - 1));
            } else if (by_position) {
                for (uint32_t i = positional_count(n, layer - 1); i-- > 0;) slopes[i] += e * previous[i].value;
            } else {
                for (uint32_t i = n->connection_count; i-- > 0;) slopes[i] += e * n->sources[i]->value;
            }
        }
    }
}

void prepare_training_arrays(pelk_network *net) {
    const uint32_t count = net->total_connections;
    if (!ensure_array(net, &net->slopes)) return;
    fill(net->slopes, count, 0.0);
    if (!ensure_array(net, &net->previous_steps)) return;
    fill(net->previous_steps, count, 0.0);
    if (!ensure_array(net, &net->previous_slopes)) return;
    fill(net->previous_slopes, count, net->training_algorithm == PELK_TRAIN_RPROP ? kRpropInitialSlope : 0.0);
    // Adam keeps its moments in the two previous arrays, now zero.
    pelk::network::reset_adam_powers(net);
}

void apply_batch_update(pelk_network *net, uint32_t num_data) {
    pelk_value *slopes = net->slopes;
    pelk_value *weights = pelk::network::first_weight(net);
    if (slopes == nullptr || weights == nullptr) return;

    // Without pairs the step would be the learning rate divided by 0; the
    // weights stay, and the slopes are cleared as after any update.
    if (num_data == 0) {
        fill(slopes, net->total_connections, 0.0);
        return;
    }
    const double epsilon =
        static_cast<double>(static_cast<float>(static_cast<double>(net->learning_rate) / static_cast<double>(num_data)));
    for (uint32_t k = net->total_connections; k-- > 0;) {
        weights[k] += epsilon * slopes[k];
        slopes[k] = 0.0;
    }
}

}  // namespace pelk::training
