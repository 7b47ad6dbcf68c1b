// Many inputs through one network, several pairs side by side.
#pragma once

#include <cstdint>

#include "pelk.h"

namespace pelk::execution {

// Where the inputs of a run of many lie: pair p's values start at rows[p]
// when rows is given, else at base + p * width.
struct InputRows {
    const pelk_value *base;
    const pelk_value *const *rows;
    uint32_t width;

    const pelk_value *at(uint32_t p) const { return rows != nullptr ? rows[p] : base + static_cast<uint64_t>(p) * width; }
};

// Runs the count inputs, pair after pair as pelk_run would, and writes pair
// p's num_output outputs to outputs + p * num_output. Every output has the
// bits pelk_run gives for its input, and the network is left as after
// pelk_run on the last input (with the same messages on the way). outputs
// must not overlap the inputs.
void run_many(pelk_network *net, const InputRows &inputs, uint32_t count, pelk_value *outputs);

}  // namespace pelk::execution
