// RPROP's end-of-epoch update.
#pragma once

#include <cstdint>

#include "pelk.h"

namespace pelk::training {

// Needs slopes and the two previous arrays, and does nothing without them.
void apply_rprop_update(pelk_network *net, uint32_t num_data);

}  // namespace pelk::training
