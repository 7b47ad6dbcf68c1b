// The storage steps that every constructor takes, in this order:
// new_network_record, layer counts (set_layer_count),
// build_neuron_storage, connection counts, build_connection_storage.
#pragma once

#include <cstdint>

#include "common/layout.hpp"
#include "pelk.h"

namespace pelk::network {

// A network record with its defaults and num_layers zero-filled layers, or
// NULL: fewer than 2 layers (nothing reported) or no memory (reported without
// a record). connection_rate and the stepwise tables are left to the caller.
pelk_network *new_network_record(float learning_rate, uint32_t num_layers);

// Until the neuron block exists a layer carries only its neuron count (bias
// included); these two store and read it.
void set_layer_count(pelk_layer *layer, uint32_t count);
uint32_t layer_count(const pelk_layer *layer);

// Creates the neuron block and the output array from the layer counts and
// total_neurons. On failure the network's error code is PELK_E_NO_MEMORY.
void build_neuron_storage(pelk_network *net);

// Creates the weight and source arrays from the neurons' connection counts and
// total_connections and hands every connected neuron its share. On failure the
// error code is PELK_E_NO_MEMORY; counts that do not add up are reported as
// PELK_E_CONNECTION_COUNT, and no share ever reaches past the arrays.
void build_connection_storage(pelk_network *net);

// Start of the weight and source arrays (the first neuron of layer 1), or NULL.
pelk_value *first_weight(const pelk_network *net);
pelk_neuron **first_source(const pelk_network *net);

}  // namespace pelk::network
