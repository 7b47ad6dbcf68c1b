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

// Where everything of a layered, fully connected network in its standard
// layout lies: every layer of at least one neuron and its bias, every layer
// after the first in rows of the layer before (bias included), as the
// constructors and the file reader build it. The paths that run such a
// network with several pairs side by side read it from here.
struct LayerRows {
    static constexpr uint32_t kMaxLayers = 64;
    uint32_t layer_count;
    uint32_t first[kMaxLayers];             // block index of the layer's first neuron
    uint32_t size[kMaxLayers];              // neurons of the layer, bias included
    const pelk_value *weights[kMaxLayers];  // layer k >= 1: row m at weights[k] + m * size[k - 1]
};

// False for a network of any other shape (or more layers than LayerRows
// holds); the caller takes its plain loop then.
inline bool describe_layer_rows(const pelk_network *net, LayerRows *rows) {
    const uint32_t layers = num_layers(net);
    if (layers < 2 || layers > LayerRows::kMaxLayers) return false;
    const pelk_neuron *block = net->layer_begin->neuron_begin;
    rows->layer_count = layers;
    for (uint32_t k = 0; k < layers; ++k) {
        const pelk_layer *layer = net->layer_begin + k;
        rows->first[k] = static_cast<uint32_t>(layer->neuron_begin - block);
        rows->size[k] = layer_size(layer);
        if (rows->size[k] < 2) return false;
        if (k == 0) continue;
        if (!weights_in_rows(layer, rows->size[k - 1])) return false;
        rows->weights[k] = layer->neuron_begin->weights;
    }
    return net->num_input + 1 == rows->size[0] && net->num_output + 1 == rows->size[layers - 1];
}

}  // namespace pelk
