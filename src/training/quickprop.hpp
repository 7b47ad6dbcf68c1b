// Quickprop's end-of-epoch update.
#pragma once

#include <cstdint>

#include "pelk.h"

namespace pelk::training {

// Needs slopes and the two previous arrays, and does nothing without them;
// leaves the weights alone for an epoch without pairs, since its gradient
// step is the learning rate divided by the pair count.
void apply_quickprop_update(pelk_network *net, uint32_t num_data);

}  // namespace pelk::training
