/*
 * Range checks around the narrowing to float: fits_float guards an option before it is stored,
 * non_finite_weights counts what a network holds afterwards.
 */
#include "option_ranges.hpp"

#include <cfloat>
#include <cmath>
#include <vector>

namespace tool {

bool fits_float(const OptionParser &options, double x) {
    // Compared as double, before any narrowing: 1e39 is refused here, and so is NaN, which fails
    // every comparison.
    if (std::fabs(x) <= static_cast<double>(FLT_MAX)) return true;
    usage_error("%s: %s is beyond the range of the value it sets (at most %g in magnitude)", options.name().c_str(),
                options.value(), static_cast<double>(FLT_MAX));
    return false;
}

uint32_t non_finite_weights(const pelk::network &net) {
    const uint32_t count = pelk_get_total_connections(net.get());
    std::vector<pelk_value> weights(count);
    if (count == 0 || pelk_get_weights(net.get(), weights.data(), count) != 0) return 0;
    uint32_t bad = 0;
    for (const pelk_value w : weights)
        if (!std::isfinite(static_cast<double>(w))) ++bad;
    return bad;
}

}  // namespace tool
