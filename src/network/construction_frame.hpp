// The frame that the layered and the shortcut constructors share: seeding,
// the record and its tables, the layer counts and the two storage steps.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "common/allocation.hpp"
#include "common/error_reporting.hpp"
#include "pelk.h"

namespace pelk::network {

// Seeds the generator, then makes the record with its connection rate,
// shortcut flag and stepwise tables, the layer counts and the neuron storage.
// Returns NULL with everything released: a layer of size 0 or fewer than 2
// layers (nothing reported), or no memory (reported).
pelk_network *begin_construction(float connection_rate, uint32_t shortcut_connections, float learning_rate,
                                      uint32_t num_layers, const uint32_t *layers);

// Sets total_connections and builds the connection storage. On failure (no
// memory, or a total that does not fit 32 bits) the network is destroyed and
// false returned.
bool finish_connection_storage(pelk_network *net, uint64_t total_connections);

// The variadic creators: copies num_layers sizes from args into a temporary
// array, hands it to create and releases it.
template <typename Create>
pelk_network *create_from_variadic_sizes(uint32_t num_layers, va_list args, Create create);

template <typename Create>
pelk_network *create_from_variadic_sizes(uint32_t num_layers, va_list args, Create create) {
    auto *layers = pelk::allocate_array<uint32_t>(num_layers);
    if (layers == nullptr) {
        pelk::report_error(nullptr, PELK_E_NO_MEMORY);
        return nullptr;
    }
    for (uint32_t i = 0; i < num_layers; ++i) layers[i] = va_arg(args, uint32_t);
    pelk_network *net = create(layers);
    pelk::release(layers);
    return net;
}

}  // namespace pelk::network
