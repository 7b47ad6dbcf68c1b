// The pairs of a batch epoch several at a time.
#pragma once

#include <cstdint>

#include "pelk.h"

namespace pelk::training {

// Runs the pairs begin .. num_data - 1 of a batch epoch several at a time
// and adds their slopes, leaving the network, its error sum and its slopes
// exactly as the pair-by-pair loop would. Returns false, having done
// nothing, where that path does not apply (the error terms and slopes must
// exist already); the caller then takes the plain loop.
bool accumulate_pairs_in_blocks(pelk_network *net, const pelk_train_data *data, uint32_t begin);

}  // namespace pelk::training
