// What training refuses before it changes anything: the combinations of
// output function and error function that have no defined gradient, softmax
// where it cannot be trained, and desired values the cross-entropy cannot
// take.
#pragma once

#include "pelk.h"

namespace pelk::training {

// True when the network's functions can be trained together and every
// desired value (one pair, or all pairs of the set) suits the error
// function; otherwise reports PELK_E_TRAIN_ACTIVATION or
// PELK_E_INVALID_ARGUMENT on the network and gives false.
bool check_train_setup(pelk_network *net, const pelk_value *desired_output);
bool check_train_setup(pelk_network *net, const pelk_train_data *data);

}  // namespace pelk::training
