// The weights of a network as one array, in the order of the network file,
// and the connections they belong to.
#include <cstdint>
#include <cstring>

#include "common/error_reporting.hpp"
#include "common/layout.hpp"
#include "execution/packed_weights.hpp"
#include "network/network_record.hpp"
#include "pelk.h"

namespace {

// The count must be the network's own: an array made for another topology is
// refused before anything is read or written.
bool check_count(const pelk_network *net, uint32_t count, const void *array, bool array_required) {
    if (count != net->total_connections) {
        pelk::report_error(pelk::errors_of_const(net), PELK_E_INVALID_ARGUMENT,
                          "count differs from the network's connections");
        return false;
    }
    if (array_required && array == nullptr) {
        pelk::report_error(pelk::errors_of_const(net), PELK_E_INVALID_ARGUMENT, "no weight array");
        return false;
    }
    if (count > 0 && pelk::network::first_weight(net) == nullptr) {
        pelk::report_error(pelk::errors_of_const(net), PELK_E_INVALID_ARGUMENT, "network without connections");
        return false;
    }
    return true;
}

bool check_network(const pelk_network *net) {
    if (net != nullptr) return true;
    pelk::report_error(nullptr, PELK_E_INVALID_ARGUMENT, "no network");
    return false;
}

}  // namespace

int32_t pelk_get_weights(const pelk_network *net, pelk_value *weights, uint32_t count) {
    if (!check_network(net) || !check_count(net, count, weights, true)) return -1;
    if (count > 0) std::memcpy(weights, pelk::network::first_weight(net), static_cast<std::size_t>(count) * sizeof(pelk_value));
    return 0;
}

int32_t pelk_set_weights(pelk_network *net, const pelk_value *weights, uint32_t count) {
    const pelk::execution::WeightsChanging changing(net);
    if (!check_network(net) || !check_count(net, count, weights, true)) return -1;
    if (count > 0) std::memcpy(pelk::network::first_weight(net), weights, static_cast<std::size_t>(count) * sizeof(pelk_value));
    return 0;
}

int32_t pelk_get_connections(const pelk_network *net, uint32_t *sources, uint32_t *targets, uint32_t count) {
    if (!check_network(net) || !check_count(net, count, nullptr, false)) return -1;
    if (count == 0) return 0;
    const pelk_value *first = pelk::network::first_weight(net);
    pelk_neuron *const *all_sources = pelk::network::first_source(net);
    if (sources != nullptr)
        for (uint32_t i = 0; i < count; ++i)
            sources[i] = all_sources[i] != nullptr ? pelk::neuron_index(net, all_sources[i]) : UINT32_MAX;
    if (targets != nullptr) {
        // Each neuron owns the share of the arrays that starts at its weights;
        // a connection in no share (only a network read with counts that did
        // not add up has one) feeds no neuron.
        for (uint32_t i = 0; i < count; ++i) targets[i] = UINT32_MAX;
        for (const pelk_layer *layer = net->layer_begin + 1; layer != net->layer_end; ++layer) {
            for (const pelk_neuron *neuron = layer->neuron_begin; neuron != layer->neuron_end; ++neuron) {
                if (neuron->connection_count == 0 || neuron->weights == nullptr) continue;
                const auto start = static_cast<uint64_t>(neuron->weights - first);
                const uint32_t target = pelk::neuron_index(net, neuron);
                for (uint64_t k = start; k < start + neuron->connection_count && k < count; ++k)
                    targets[k] = target;
            }
        }
    }
    return 0;
}

int32_t pelk_set_weight(pelk_network *net, uint32_t source, uint32_t target, pelk_value weight) {
    const pelk::execution::WeightsChanging changing(net);
    if (!check_network(net)) return -1;
    // Indices are checked against the block before any neuron is formed from
    // them.
    if (source < net->total_neurons && target < net->total_neurons) {
        pelk_neuron *block = net->layer_begin->neuron_begin;
        pelk_neuron *to = block + target;
        const pelk_neuron *from = block + source;
        if (to->sources != nullptr) {
            for (uint32_t j = 0; j < to->connection_count; ++j) {
                if (to->sources[j] == from) {
                    to->weights[j] = weight;
                    return 0;
                }
            }
        }
    }
    pelk::report_error(pelk::errors_of(net), PELK_E_INVALID_ARGUMENT, "no connection between these neurons");
    return -1;
}
