// The numbers of a network's fixed-point form: the decimal point chosen for a
// floating network and its values scaled to raw integers. The configuration
// writer prints them; the static interface hands them out without a file.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "common/value.hpp"
#include "pelk.h"

namespace pelk::files {

// The largest decimal point whose products of a weight and a value, summed
// over a neuron's inputs, still fit 31 bits (0 for a sum that is not finite).
// A fixed-point network keeps its own.
uint32_t fixed_decimal_point(const pelk_network *net);

// The integers of the fixed-point form. The fixed-point configuration stores
// them already; the floating one scales by m = 2^decimal_point, weights
// rounded half upward, steepness truncated, both saturated to 32 bits.
inline int32_t fixed_weight(pelk_value w, double m) {
    if constexpr (std::is_integral_v<pelk_value>) {
        (void)m;
        return w;
    } else {
        return pelk::truncate_to_int32(std::floor(static_cast<double>(w) * m + 0.5));
    }
}

inline int32_t fixed_steepness(pelk_value s, double m) {
    if constexpr (std::is_integral_v<pelk_value>) {
        (void)m;
        return s;
    } else {
        return pelk::truncate_to_int32(static_cast<double>(s) * m);
    }
}

}  // namespace pelk::files
