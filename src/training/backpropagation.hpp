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

// One step of incremental back-propagation on one pair, without the checks
// of pelk_train (for callers that have checked the pair or its whole set):
// on the gathered values of a fully connected layered network where
// LayeredPairs takes it, else through the plain steps below.
void train_pair(pelk_network *net, const pelk_value *input, const pelk_value *desired_output);

// The plain steps: pelk_run, the output error, the carrying back and the
// update, each on the network's own records.
void train_pair_plainly(pelk_network *net, const pelk_value *input, const pelk_value *desired_output);

}  // namespace pelk::training
