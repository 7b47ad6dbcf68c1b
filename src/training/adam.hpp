// Adam over mini-batches: one epoch, and the update after each batch.
#pragma once

#include <cstdint>

#include "pelk.h"

namespace pelk::training {

// The pairs in file order, batch_size at a time: each batch's slopes are
// summed as a batch epoch sums them, then the weights take one Adam step.
// Returns the epoch's mean square error.
float epoch_adam(pelk_network *net, const pelk_train_data *data);

// One Adam step from the slopes summed over num_data pairs (the moments are
// in previous_steps and previous_slopes); clears the slopes. Does nothing
// without the arrays, and moves no weight for a batch without pairs.
void apply_adam_update(pelk_network *net, uint32_t num_data);

}  // namespace pelk::training
