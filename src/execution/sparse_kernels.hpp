// Weighted sums of a layer whose neurons each have a list of sources, with
// several neurons side by side in vector lanes.
#pragma once

#include <cstdint>

#include "pelk.h"

namespace pelk::execution {

// The weighted sums of the `rows` neurons from `neurons`, each through its
// own sources, into sums[0 .. rows): every sum as add_terms (sum_order.hpp)
// adds it. The sources must lie outside these neurons (the constructors and
// the file reader take them from earlier layers), since no neuron's value
// is written here. Floating configuration only; false in fixed point, whose
// plain loop is as fast.
bool sparse_sums(const pelk_neuron *neurons, uint32_t rows, pelk_value *sums);

}  // namespace pelk::execution
