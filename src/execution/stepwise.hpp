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
// vector of doubles and M the vector of 64-bit lane masks of its width.
// Every int32 and every difference of two is a double exactly, so the
// comparisons and the segment's step, distance and spacing are the integer
// ones. The quotient is exact while the product stays below 2^52: then the
// product is exact, the nearest integer to the rounded quotient is the true
// quotient or one above it, and one exact remainder sets it right. A lane
// whose product is larger is marked in `slow` and must be taken again one at
// a time; lanes below or above the table compute a harmless 0 / 1 and take
// their limit.
template <typename F, typename M>
PELK_ALWAYS_INLINE F stepwise_fixed_lanes(const double *x, const double *y, double lower, double upper, F sum,
                                          M &slow) {
    const F zero = {};
    const M m0 = sum < zero + x[0], m1 = sum < zero + x[1], m2 = sum < zero + x[2];
    const M m3 = sum < zero + x[3], m4 = sum < zero + x[4], m5 = sum < zero + x[5];
    // The segment k of the scalar walk: its breakpoints and results.
    const F x_lo = m4 ? (m2 ? (m1 ? zero + x[0] : zero + x[1]) : (m3 ? zero + x[2] : zero + x[3])) : zero + x[4];
    const F x_hi = m4 ? (m2 ? (m1 ? zero + x[1] : zero + x[2]) : (m3 ? zero + x[3] : zero + x[4])) : zero + x[5];
    const F y_lo = m4 ? (m2 ? (m1 ? zero + y[0] : zero + y[1]) : (m3 ? zero + y[2] : zero + y[3])) : zero + y[4];
    const F y_hi = m4 ? (m2 ? (m1 ? zero + y[1] : zero + y[2]) : (m3 ? zero + y[3] : zero + y[4])) : zero + y[5];
    const M below = m4 & m2 & m1 & m0;
    const M above = ~m4 & ~m5;
    const M inside = ~(below | above);
    const F distance = inside ? sum - x_lo : zero;
    const F spacing = inside ? x_hi - x_lo : zero + 1.0;
    const F step = inside ? y_hi - y_lo : zero;
    const F product = step * distance;
    const M negative = product < zero;
    const F magnitude = negative ? -product : product;
    const M large = magnitude >= zero + 0x1p52;
    slow |= large;
    const F exact = large ? zero : magnitude;
    const F rounded = ((exact / spacing) + 0x1p52) - 0x1p52;
    const F quotient = exact - rounded * spacing < zero ? rounded - 1.0 : rounded;
    const F interpolated = (negative ? -quotient : quotient) + y_lo;
    return below ? zero + lower : (above ? zero + upper : interpolated);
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
