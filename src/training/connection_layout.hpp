// How training walks a network's connections: by position where the layout
// allows it, and the layers whose weights form uniform rows for the vector
// steps.
#pragma once

#include <cstdint>

#include "common/layout.hpp"
#include "pelk.h"

namespace pelk::training {

// Fully connected layered networks keep connection i of every neuron on
// neuron i of the layer before, so the source can be found by position; every
// other network is walked through its sources. The rate is compared as the
// 32-bit float it is stored as.
inline bool connects_by_position(const pelk_network *net) {
    return net->connection_rate >= 1.0f && net->shortcut_connections == 0;
}

// Connections of a neuron that are walked by position: never more than the
// layer before holds, as in the forward pass, so that a neuron whose count
// does not fit the layout cannot reach past the layer.
inline uint32_t positional_count(const pelk_neuron *neuron, const pelk_layer *previous) {
    const uint32_t size = static_cast<uint32_t>(previous->neuron_end - previous->neuron_begin);
    return neuron->connection_count < size ? neuron->connection_count : size;
}

// The values of a layer's neurons side by side, for the vector steps: false
// (and nothing copied) if the layer holds more than `capacity` neurons.
inline bool gather_values(const pelk_layer *layer, pelk_value *values, uint32_t capacity) {
    const uint32_t size = static_cast<uint32_t>(layer->neuron_end - layer->neuron_begin);
    if (size > capacity) return false;
    for (uint32_t i = 0; i < size; ++i) values[i] = layer->neuron_begin[i].value;
    return true;
}

// True when the neurons of a layer of a network connected by position have
// their weights in consecutive rows of one length, `stride`, all walked in
// full, and its bias neuron has none: then the row steps above apply.
inline bool uniform_rows(const pelk_layer *layer, uint32_t *stride) {
    const pelk_neuron *first = layer->neuron_begin;
    const uint32_t c = positional_count(first, layer - 1);
    if (layer->neuron_end - first < 2 || layer->neuron_end[-1].connection_count != 0) return false;
    if (!pelk::weights_in_rows(layer, c)) return false;
    *stride = c;
    return true;
}

// Room for the gathered values of a layer, on the stack.
inline constexpr uint32_t kGatheredValues = 1024;

}  // namespace pelk::training
