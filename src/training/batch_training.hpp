// What the batch algorithms share: the per-connection training arrays, the
// slope sums of an epoch, and the update of plain batch training.
#pragma once

#include <cstdint>

#include "pelk.h"

namespace pelk::training {

// Adds error term * source value of every connection into slopes (allocated
// on first use; PELK_E_NO_MEMORY and nothing added if that fails).
void accumulate_slopes(pelk_network *net);

// (Re)sets slopes, previous_steps and previous_slopes for a fresh run.
void prepare_training_arrays(pelk_network *net);

// End-of-epoch weight update of plain batch training. Needs the slopes and
// does nothing without them; leaves the weights alone for an epoch without
// pairs, since its step is the learning rate divided by the pair count.
void apply_batch_update(pelk_network *net, uint32_t num_data);

}  // namespace pelk::training
