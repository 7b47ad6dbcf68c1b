// The order in which a neuron's weighted terms join its sum. In double the
// order fixes the rounding: the leading c mod 4 terms one at a time from the
// highest index down, then groups of four added among themselves before they
// join the sum. In fixed point every product is shifted before it is added
// and the sum wraps, so the order does not matter. The plain pass, the
// lanes of batch training (whose Sum is a vector of four or eight pairs'
// sums) and, through its tests, the C exporter all follow these definitions;
// the layer kernels (dense_kernels.cpp) add the same terms in the same order
// with their lanes across neurons.
#pragma once

#include <cstdint>

#include "common/simd.hpp"
#include "common/value.hpp"
#include "pelk.h"

namespace pelk::execution {

// How many terms of a run of c are added one at a time before the groups.
constexpr uint32_t leading_terms(uint32_t c) { return c % 4; }

// One group of four floating terms, added among themselves first.
template <typename X>
PELK_ALWAYS_INLINE X group_of_four(const double *w, const X &x0, const X &x1, const X &x2, const X &x3) {
    return ((w[0] * x0 + w[1] * x1) + w[2] * x2) + w[3] * x3;
}

// Adds the c terms weights[j] * value_at(j) to sum, in the order above.
template <typename ValueAt>
PELK_ALWAYS_INLINE pelk_value add_terms(pelk_value sum, const pelk_value *weights, ValueAt value_at, uint32_t c,
                                        uint32_t decimal_point) {
    if constexpr (kFixed) {
        for (uint32_t j = 0; j < c; ++j) sum = wrap_add(sum, fixed_multiply(weights[j], value_at(j), decimal_point));
        return sum;
    } else {
        (void)decimal_point;
        // The leading terms (fewer than four) spelled out: a loop over them
        // costs more than their sums in a network of a few neurons.
        const uint32_t q = leading_terms(c);
        if (q == 3) sum += weights[2] * value_at(2);
        if (q >= 2) sum += weights[1] * value_at(1);
        if (q >= 1) sum += weights[0] * value_at(0);
        for (uint32_t i = q; i < c; i += 4)
            sum += group_of_four(weights + i, value_at(i), value_at(i + 1), value_at(i + 2), value_at(i + 3));
        return sum;
    }
}

}  // namespace pelk::execution
