// One epoch of each training algorithm over a data set.
#pragma once

#include "pelk.h"

namespace pelk::training {

// Each returns the epoch's mean square error. An epoch whose arrays cannot be
// allocated stops at that point (the failure is reported) and changes no
// weight through a missing array.
float epoch_incremental(pelk_network *net, const pelk_train_data *data);
float epoch_batch(pelk_network *net, const pelk_train_data *data);
float epoch_rprop(pelk_network *net, const pelk_train_data *data);
float epoch_quickprop(pelk_network *net, const pelk_train_data *data);

// Runs every pair of the set and sums its slopes, as the batch algorithms
// do. False when an array could not be allocated (already reported): the
// update must not run then.
bool accumulate_pairs(pelk_network *net, const pelk_train_data *data);

// The arrays of the algorithms that keep state between epochs (RPROP,
// Quickprop, Adam), fresh for a network never trained by them. False if they
// cannot be had.
bool ensure_adaptive_arrays(pelk_network *net);

// True when the data set's vectors have the network's input and output
// counts; otherwise reports PELK_E_TRAIN_MISMATCH on the network.
bool check_train_shape(pelk_network *net, const pelk_train_data *data);

// True when the network's training algorithm is one of the four; otherwise
// reports PELK_E_INVALID_ARGUMENT on the network, naming the number, so that
// an epoch that could train nothing does not pass for one that did.
bool check_training_algorithm(pelk_network *net);

}  // namespace pelk::training
