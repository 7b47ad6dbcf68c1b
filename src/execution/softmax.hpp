// The softmax of a layer: the one activation function whose value depends on
// every sum of its layer. Written once over an accessor, so that a layer of
// sums side by side, the lanes of four pairs and a layer of neurons all go
// through the same operations in the same order, to the bit.
#pragma once

#include <cmath>
#include <cstdint>

namespace pelk::execution {

// In place over the `count` values at(0) .. at(count - 1) (each a double&):
// m is the largest value, from the first up, NaN skipped (-infinity if there
// is none); z = (x == m ? 0 : x - m), so that infinite sums equal to m give 0
// rather than NaN; e = exp(z); the total adds the e from the first up; every
// value becomes e / total.
template <typename At>
inline void softmax_in_place(At at, uint32_t count) {
    double largest = -INFINITY;
    for (uint32_t i = 0; i < count; ++i)
        if (at(i) > largest) largest = at(i);
    double total = 0.0;
    for (uint32_t i = 0; i < count; ++i) {
        const double x = at(i);
        const double e = std::exp(x == largest ? 0.0 : x - largest);
        at(i) = e;
        total += e;
    }
    for (uint32_t i = 0; i < count; ++i) at(i) = at(i) / total;
}

}  // namespace pelk::execution
