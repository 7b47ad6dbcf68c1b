// The error measurement of pelk_test, for outputs already computed.
#pragma once

#include "pelk.h"

namespace pelk::training {

// Adds the squared differences of one pair's outputs from its desired
// outputs to the network's error sum, output after output, and counts the
// pair.
void add_output_errors(pelk_network *net, const pelk_value *outputs, const pelk_value *desired_output);

}  // namespace pelk::training
