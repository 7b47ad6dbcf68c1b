// The error terms of a layer times the derivative of its function, over
// values side by side.
#pragma once

#include <cstdint>

#include "pelk.h"

namespace pelk::training {

// terms[i] := activation_derivative(function, steepness, values[i]) *
// terms[i] for i < n: the plain step of the carrying back, to the bit, in
// vectors and with the function chosen once.
void multiply_by_derivatives(uint32_t function, pelk_value steepness, const pelk_value *values, pelk_value *terms,
                             uint32_t n);

}  // namespace pelk::training
