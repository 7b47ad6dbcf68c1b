/*
 * Builds a network's storage in steps, hands out its connection arrays and takes everything down
 * again. The record comes first with each pointer null, then one block holding the neurons of all
 * layers, then one weight and one source array cut into a share per neuron. The blocks have no
 * owner field of their own: they are found again through the first neuron of layer 0 or layer 1,
 * and pelk_destroy depends on that.
 */
#include <bit>
#include <cstdint>

#include "common/error_reporting.hpp"
#include "common/value.hpp"
#include "common/allocation.hpp"
#include "network/network_extras.hpp"
#include "network/network_record.hpp"

namespace {

// The scaling a new fixed-point network starts with.
constexpr uint32_t kDefaultDecimalPoint = 8;

}  // namespace

pelk_network *pelk::network::new_network_record(float learning_rate, uint32_t num_layers) {
    if (num_layers < 2) return nullptr;

    // The record with its hidden extras (network_extras.hpp), released as one.
    auto *block = static_cast<pelk::network::NetworkWithExtras *>(
        pelk::allocate(sizeof(pelk::network::NetworkWithExtras)));
    if (block == nullptr) {
        pelk::report_error(nullptr, PELK_E_NO_MEMORY);
        return nullptr;
    }
    // The record sits at offset 0, so this is also the address of the whole block, and releasing
    // net releases packed weights and extras with it.
    pelk_network *net = &block->record.net;
    pelk::execution::init_packed_weights(&block->record.packed);
    pelk::network::init_extras(&block->extras);

    pelk::init_error_record(&net->error);
    net->learning_rate = learning_rate;
    net->connection_rate = 0.0f;
    net->shortcut_connections = 0;
    // The block arrives uninitialised. Each pointer that pelk_destroy releases has to be null from
    // here on, so that a half-built network can be destroyed at any later step.
    net->layer_begin = nullptr;
    net->layer_end = nullptr;
    net->total_neurons = 0;
    net->num_input = 0;
    net->num_output = 0;
    net->error_terms = nullptr;
    net->activation_function_hidden = PELK_SIGMOID_STEPWISE;
    net->activation_function_output = PELK_SIGMOID_STEPWISE;
    net->training_algorithm = PELK_TRAIN_RPROP;
    // The multiplier comes before the steepness, which is half of it.
    pelk::set_decimal_point(net, kDefaultDecimalPoint);
    pelk_value half;
    if constexpr (pelk::kFixed)
        half = static_cast<pelk_value>(pelk::multiplier_of(net) >> 1);
    else
        half = static_cast<pelk_value>(0.5);
    net->activation_steepness_hidden = half;
    net->activation_steepness_output = half;
    for (int i = 0; i < 6; ++i) {
        net->stepwise_results_hidden[i] = 0;
        net->stepwise_values_hidden[i] = 0;
        net->stepwise_results_output[i] = 0;
        net->stepwise_values_output[i] = 0;
    }
    net->total_connections = 0;
    net->outputs = nullptr;
    net->mse_count = 0;
    net->mse_sum = 0.0f;
    net->train_error_function = PELK_ERRORFUNC_TANH;
    net->quickprop_decay = std::bit_cast<float>(0xB8D1B717u);
    net->quickprop_mu = 1.75f;
    net->rprop_increase_factor = std::bit_cast<float>(0x3F99999Au);
    net->rprop_decrease_factor = 0.5f;
    net->rprop_delta_min = 0.0f;
    net->rprop_delta_max = 50.0f;
    net->slopes = nullptr;
    net->previous_steps = nullptr;
    net->previous_slopes = nullptr;

    net->layer_begin = pelk::allocate_array<pelk_layer>(num_layers);
    if (net->layer_begin == nullptr) {
        pelk::report_error(nullptr, PELK_E_NO_MEMORY);
        // The layers are the first separate allocation made here, so giving back the block is
        // enough.
        pelk::release(net);
        return nullptr;
    }
    net->layer_end = net->layer_begin + num_layers;
    return net;
}

// Before the block exists, neuron_begin is NULL and neuron_end holds the
// count as an address-sized integer; nothing dereferences either.
void pelk::network::set_layer_count(pelk_layer *layer, uint32_t count) {
    layer->neuron_begin = nullptr;
    layer->neuron_end = reinterpret_cast<pelk_neuron *>(static_cast<uintptr_t>(count));
}

uint32_t pelk::network::layer_count(const pelk_layer *layer) {
    // Valid only until build_neuron_storage replaces the count with a real end pointer.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(layer->neuron_end));
}

// Expects total_neurons to be the sum of the layer counts; the sum is not checked here. Counts of
// 3 and 2 give layer 0 the neurons 0 to 2 and layer 1 the neurons 3 and 4 of one block.
void pelk::network::build_neuron_storage(pelk_network *net) {
    pelk_neuron *block = pelk::allocate_array<pelk_neuron>(net->total_neurons);
    if (block == nullptr) {
        pelk::report_error(&net->error, PELK_E_NO_MEMORY);
        // neuron_begin is still null in the layers, so first_weight and first_source return null
        // and pelk_destroy stays usable.
        return;
    }

    uint32_t s = 0;
    for (pelk_layer *layer = net->layer_begin; layer != net->layer_end; ++layer) {
        // Has to be read before neuron_end is overwritten two lines below.
        const uint32_t count = pelk::network::layer_count(layer);
        layer->neuron_begin = block + s;
        layer->neuron_end = layer->neuron_begin + count;
        s += count;
    }

    const pelk_layer *last = net->layer_end - 1;
    // The size includes the bias neuron. If this fails, the neuron block already hangs on the
    // layers and goes with pelk_destroy.
    net->outputs = pelk::allocate_array<pelk_value>(pelk::layer_size(last));
    if (net->outputs == nullptr) pelk::report_error(&net->error, PELK_E_NO_MEMORY);
}

void pelk::network::build_connection_storage(pelk_network *net) {
    const uint32_t total = net->total_connections;
    // Both arrays stay local until both exist, so a failure leaves no neuron pointing at either.
    auto *weights = pelk::allocate_array<pelk_value>(total);
    if (weights == nullptr) {
        pelk::report_error(&net->error, PELK_E_NO_MEMORY);
        return;
    }
    auto *sources = pelk::allocate_array<pelk_neuron *>(total);
    if (sources == nullptr) {
        pelk::release(weights);
        pelk::report_error(&net->error, PELK_E_NO_MEMORY);
        return;
    }

    // Shares are handed out in (layer, neuron) order. A share that would reach
    // past the arrays is cut to what is left, so a count that does not add up
    // can never make anyone read or write outside them; the mismatch is still
    // reported below.
    uint64_t k = 0;
    for (pelk_layer *layer = net->layer_begin + 1; layer != net->layer_end; ++layer) {
        // The last neuron of a layer is its bias and gets no share.
        for (pelk_neuron *neuron = layer->neuron_begin; neuron + 1 < layer->neuron_end; ++neuron) {
            // With total 10 and three neurons of 4, the shares start at 0, 4 and 8, the third is
            // cut to 2 and k ends at 12. A further neuron would start at 10 with none. The 64-bit
            // k keeps the sum from wrapping back into range.
            const uint64_t start = k < total ? k : total;
            neuron->weights = weights + start;
            neuron->sources = sources + start;
            k += neuron->connection_count;
            if (k > total) neuron->connection_count = static_cast<uint32_t>(total - start);
        }
    }
    // Also catches counts that add up to less than total; the entries left over then belong to no
    // neuron.
    if (k != total)
        pelk::report_error(&net->error, PELK_E_CONNECTION_COUNT, static_cast<int>(static_cast<uint32_t>(k)),
                          static_cast<int>(total));
}

pelk_value *pelk::network::first_weight(const pelk_network *net) {
    if (net->layer_begin == nullptr || net->layer_end - net->layer_begin < 2) return nullptr;
    // The first neuron of layer 1 is given offset 0, so its pointers are the starts of the arrays.
    // Moving them would lose the addresses to release.
    const pelk_neuron *first = net->layer_begin[1].neuron_begin;
    return first != nullptr ? first->weights : nullptr;
}

pelk_neuron **pelk::network::first_source(const pelk_network *net) {
    if (net->layer_begin == nullptr || net->layer_end - net->layer_begin < 2) return nullptr;
    const pelk_neuron *first = net->layer_begin[1].neuron_begin;
    return first != nullptr ? first->sources : nullptr;
}

void pelk_destroy(pelk_network *net) {
    if (net == nullptr) return;
    if (net->layer_begin != nullptr) {
        // Order matters: the arrays are reached through the neurons, the neurons through the
        // layers, and the layers through the record, so each is released before what leads to it.
        pelk::release(pelk::network::first_weight(net));
        pelk::release(pelk::network::first_source(net));
        pelk::release(net->layer_begin[0].neuron_begin);
    }
    pelk::release(net->layer_begin);
    pelk::release(net->outputs);
    pelk::release(net->error_terms);
    pelk::release(net->slopes);
    pelk::release(net->previous_slopes);
    pelk::release(net->previous_steps);
    pelk::release(net->error.error_text);
    pelk::execution::release_packed_weights(net);
    pelk::release(net);
}

uint32_t pelk_get_num_input(const pelk_network *net) { return net->num_input; }
uint32_t pelk_get_num_output(const pelk_network *net) { return net->num_output; }
// total_neurons counts one bias per layer; the output layer's, which is unused, is left out here.
// Sizes 2, 3 and 1 are stored as 3 + 4 + 2 = 9 neurons and reported as 8.
uint32_t pelk_get_total_neurons(const pelk_network *net) { return net->total_neurons - 1; }
uint32_t pelk_get_total_connections(const pelk_network *net) { return net->total_connections; }
