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

}  // namespace pelk
