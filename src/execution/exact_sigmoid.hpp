// The exact sigmoids, in this order of operations: -2 * s, times the sum,
// the exponential, plus 1, the division (for the symmetric one 2 divided,
// minus 1). Every pass that evaluates them inline takes them from here, so
// that all of them give the activation step's bits. The last steps are
// written once for a number and for a vector of them.
#pragma once

#include <cmath>

#include "common/simd.hpp"

namespace pelk::execution {

// The factor of the sum in the exponential's argument, -2 * s: the loops
// that call exp themselves form their arguments with it.
constexpr double sigmoid_argument_factor(double steepness) { return -2.0 * steepness; }

inline double sigmoid_exponential(double steepness, double sum) {
    return std::exp(sigmoid_argument_factor(steepness) * sum);
}

// libm's exp through its address, held in a register: the same function,
// called without the jump of its linkage stub. A run of independent calls
// is bound by its taken branches, and that jump is one of them.
using ExpFunction = double (*)(double);
PELK_ALWAYS_INLINE ExpFunction exp_by_address() {
    ExpFunction f = static_cast<ExpFunction>(std::exp);
    __asm__("" : "+r"(f));
    return f;
}

template <typename V>
PELK_ALWAYS_INLINE V sigmoid_of_exponential(V e) {
    return 1.0 / (e + 1.0);
}

inline double symmetric_sigmoid_of_exponential(double e) { return 2.0 / (e + 1.0) - 1.0; }

}  // namespace pelk::execution
