// The exact sigmoid's exponentials of a layer's sums for the batch epoch's
// lanes with AVX-512: the calls that cannot change a sigmoid left out, the
// others made one after the other from a list.
#pragma once

#include <cstdint>

namespace pelk::training {

// Arguments beyond which exp has no finite, nonzero result: above the first
// it is +inf (the largest double is e^709.78...), below the second +0 (half
// the smallest subnormal is e^-745.13...), each with a margin. A sigmoid
// that saturates asks for many such exponentials, and exp takes a slow road
// to them (it sets errno); those values take their result without the call.
inline constexpr double kExpOverflow = 709.79;
inline constexpr double kExpUnderflow = -745.14;

// Below this argument the sigmoid 1 / (e + 1) is 1 whatever exp gives: e is
// below 2^-53.4, so e + 1 rounds to 1. Such an exponential can be taken as 0.
inline constexpr double kSigmoidOne = -37.0;

// values[i] becomes e_i = exp((-2 * steepness) * values[i]), for i < count (a
// multiple of 8), or 0 where the argument lies below kSigmoidOne, so that
// 1 / (e_i + 1) is the exact sigmoid in every lane. True if it ran; false
// where the processor or the build has no AVX-512 (the caller then takes its
// own loop).
bool sigmoid_exponentials_for_lanes(double steepness, double *values, uint32_t count);

}  // namespace pelk::training
