// The stepwise sigmoids: table walk and interpolation, shared by the
// activation step and the forward pass's layer kernels so that both give the
// same value to the bit.
#pragma once

#include <cstdint>
#include <type_traits>

#include "common/simd.hpp"
#include "common/value.hpp"
#include "execution/activation.hpp"

namespace pelk::execution {

// Linear interpolation inside segment [x0, x1). In fixed point the product
// of the result step and the distance is formed wide: with 15 fraction bits
// and a gentle steepness it passes 2^31, and a wrapped product would send the
// neuron to an arbitrary value. It is formed in 64 bits wherever it fits
// there, else in 128; either way the quotient is the exact one, truncated.
// The segment is entered only with x0 <= sum < x1, so the spacing is
// positive and the quotient lies between 0 and y1 - y0.
// Written for either kind of value (int32_t: fixed point, double: floating),
// so that a floating program can run the fixed-point form with the very
// arithmetic of the fixed-point library.
template <typename Value>
inline Value stepwise_interpolate(Value y0, Value y1, Value x0, Value x1, Value sum) {
    if constexpr (std::is_same_v<Value, int32_t>) {
        const int64_t step = static_cast<int64_t>(y1) - y0;
        const int64_t distance = static_cast<int64_t>(sum) - x0;
        const int64_t spacing = static_cast<int64_t>(x1) - x0;
        if (spacing <= 0) return y0;
        int64_t product;
        if (!__builtin_mul_overflow(step, distance, &product)) {
            if (product >= 0 && product < (int64_t{1} << 53)) {
                // The quotient through a double division, which the
                // processor pipelines, then set right by its remainder: the
                // rounded quotient is within one of the true one.
                int64_t q = static_cast<int64_t>(static_cast<double>(product) / static_cast<double>(spacing));
                const int64_t r = product - q * spacing;
                if (r < 0)
                    --q;
                else if (r >= spacing)
                    ++q;
                return static_cast<Value>(q + y0);
            }
            return static_cast<Value>(product / spacing + y0);
        }
        const __int128 wide = static_cast<__int128>(step) * distance;
        return static_cast<Value>(static_cast<int64_t>(wide / spacing) + y0);
    } else {
        return ((y1 - y0) * (sum - x0)) / (x1 - x0) + y0;
    }
}

// The stepwise evaluation. Every test asks "sum < bound", so a NaN sum falls
// through to the upper limit, and a segment is entered only with
// x_k <= sum < x_(k+1). x holds the six breakpoints, y their results.
template <typename Value>
inline Value stepwise_table_value(const Value *x, const Value *y, Value lower, Value upper, Value sum) {
    int k;
    if (sum < x[4]) {
        if (sum < x[2]) {
            if (sum < x[1]) {
                if (sum < x[0]) return lower;
                k = 0;
            } else {
                k = 1;
            }
        } else {
            k = sum < x[3] ? 2 : 3;
        }
    } else {
        if (!(sum < x[5])) return upper;
        k = 4;
    }
    return stepwise_interpolate<Value>(y[k], y[k + 1], x[k], x[k + 1], sum);
}

// The fixed-point evaluation of several sums side by side, one lane each,
// with the value stepwise_table_value<int32_t> gives every lane. F is a
// vector of doubles. Every int32 and every difference of two is a double
// exactly, so the comparisons and each segment's start, step and spacing
// are the integer ones. A lane below or above the table takes a segment of
// its own, starting at its sum, of step 0 and spacing 1: it interpolates to
// the limit. While the product of step and distance stays below 2^50 it is
// exact, and so is the quotient: the product times the rounded reciprocal
// of the spacing lies within a quarter of the true quotient, so its nearest
// integer is the truncated quotient or one above it, and one exact remainder
// sets it right. `magnitude` gets every lane's product without its sign; a
// lane where it reaches kStepwiseLanesLimit must be taken again through the
// scalar walk. (Every mask is used straight in a selection: kept as a vector
// of its own, some compilers take it apart lane by lane.)
inline constexpr double kStepwiseLanesLimit = 0x1p50;

template <typename F>
struct StepwiseLanes {
    F x[6], y[6], step[5], spacing[5], reciprocal[5], lower, upper;
};

template <typename F>
PELK_ALWAYS_INLINE StepwiseLanes<F> stepwise_lanes(const int32_t *x, const int32_t *y, int32_t lower, int32_t upper) {
    const F zero = {};
    StepwiseLanes<F> t;
    for (int i = 0; i < 6; ++i) {
        t.x[i] = zero + static_cast<double>(x[i]);
        t.y[i] = zero + static_cast<double>(y[i]);
    }
    for (int k = 0; k < 5; ++k) {
        // A segment of no width is never entered; its spacing only has to
        // stay finite.
        const double spacing = static_cast<double>(x[k + 1]) - static_cast<double>(x[k]);
        t.step[k] = zero + (static_cast<double>(y[k + 1]) - static_cast<double>(y[k]));
        t.spacing[k] = zero + (spacing > 0.0 ? spacing : 1.0);
        t.reciprocal[k] = zero + (spacing > 0.0 ? 1.0 / spacing : 1.0);
    }
    t.lower = zero + static_cast<double>(lower);
    t.upper = zero + static_cast<double>(upper);
    return t;
}

// One of six values by the walk of the scalar form (sum < x4, then x2, x1,
// x0 or x3; else x5): below for a sum under the table, v0 .. v4 for its
// segments, above for a sum over it.
template <typename F>
PELK_ALWAYS_INLINE F by_segment(const F *x, F sum, F below, const F *v, F above) {
    return sum < x[4] ? (sum < x[2] ? (sum < x[1] ? (sum < x[0] ? below : v[0]) : v[1]) : (sum < x[3] ? v[2] : v[3]))
                      : (sum < x[5] ? v[4] : above);
}

template <typename F>
PELK_ALWAYS_INLINE F stepwise_fixed_lanes(const StepwiseLanes<F> &t, F sum, F &magnitude) {
    const F zero = {};
    const F one = zero + 1.0;
    const F start = by_segment(t.x, sum, sum, t.x, sum);
    const F spacing = by_segment(t.x, sum, one, t.spacing, one);
    const F reciprocal = by_segment(t.x, sum, one, t.reciprocal, one);
    const F base = by_segment(t.x, sum, t.lower, t.y, t.upper);
    const F product = by_segment(t.x, sum, zero, t.step, zero) * (sum - start);
    magnitude = product < zero ? -product : product;
    const F exact = magnitude < zero + kStepwiseLanesLimit ? magnitude : zero;
    const F rounded = ((exact * reciprocal) + 0x1p52) - 0x1p52;
    const F quotient = exact - rounded * spacing < zero ? rounded - 1.0 : rounded;
    return (product < zero ? -quotient : quotient) + base;
}

// The same in the configuration's own values, from a layer's table or from
// the breakpoints and results of a layer's setting.
inline pelk_value stepwise_value(const pelk_value *x, const pelk_value *y, pelk_value lower, pelk_value upper,
                                 pelk_value sum) {
    return stepwise_table_value<pelk_value>(x, y, lower, upper, sum);
}

inline pelk_value stepwise_value(const ActivationSetting &setting, pelk_value lower, pelk_value upper, pelk_value sum) {
    return stepwise_table_value<pelk_value>(setting.values, setting.results, lower, upper, sum);
}

}  // namespace pelk::execution
