// Values that parse but cannot be used: an option beyond the range of the
// float it is stored in, and a trained network whose weights are no longer
// numbers. Both would be saved without complaint and fail later, elsewhere.
#pragma once

#include "cli_support.hpp"
#include "pelk.hpp"

namespace tool {

// False (after a usage message) when x, the current option's value, lies
// beyond the largest float: stored as a float it would be an infinity.
bool fits_float(const OptionParser &options, double x);

// The number of weights of net that are NaN or infinite.
uint32_t non_finite_weights(const pelk::network &net);

}  // namespace tool
