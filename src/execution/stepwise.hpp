// The stepwise sigmoids: table walk and interpolation, shared by the
// activation step and the forward pass's layer kernels so that both give the
// same value to the bit.
#pragma once

#include <cstdint>
#include <type_traits>

#include "execution/activation.hpp"
#include "common/value.hpp"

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
