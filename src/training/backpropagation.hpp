// Incremental back-propagation and the carrying back of error terms it
// shares with the batch algorithms.
#pragma once

#include "pelk.h"

namespace pelk::training {

// Carries the error terms back through the hidden layers. A hidden function
// without a derivative reports PELK_E_TRAIN_ACTIVATION and stops there.
void propagate_error_terms(pelk_network *net);

// Changes every weight by learning_rate * error term * source value.
void apply_incremental_update(pelk_network *net);

}  // namespace pelk::training
