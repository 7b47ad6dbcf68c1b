// Where neurons and layers sit in a network's blocks: the index arithmetic
// that every subsystem reading a network needs.
#pragma once

#include <cstdint>

#include "pelk.h"

namespace pelk {

// Index of a neuron in the network's neuron block.
inline uint32_t neuron_index(const pelk_network *net, const pelk_neuron *neuron) {
    return static_cast<uint32_t>(neuron - net->layer_begin->neuron_begin);
}

inline uint32_t num_layers(const pelk_network *net) {
    return static_cast<uint32_t>(net->layer_end - net->layer_begin);
}

inline uint32_t layer_size(const pelk_layer *layer) {
    return static_cast<uint32_t>(layer->neuron_end - layer->neuron_begin);
}

// Whether every neuron of the layer but its bias takes c connections whose
// weights are consecutive rows of c in one block: the layout in which the
// vector paths read a fully connected layer's weights as a matrix.
inline bool weights_in_rows(const pelk_layer *layer, uint32_t c) {
    const pelk_neuron *first = layer->neuron_begin;
    if (c == 0 || first->weights == nullptr) return false;
    uint64_t offset = 0;
    for (const pelk_neuron *neuron = first; neuron + 1 < layer->neuron_end; ++neuron, offset += c)
        if (neuron->connection_count != c || neuron->weights != first->weights + offset) return false;
    return true;
}

}  // namespace pelk
