// The one place where the two tools differ by the library they link: pelk
// (floating) and pelk-fixed (fixed point). Everything else branches on
// kFixedTool with if constexpr.
#pragma once

#include <cstdint>

#include "pelk.hpp"

namespace tool {

#ifdef PELK_FIXED
inline constexpr bool kFixedTool = true;
inline constexpr const char *kProgramName = "pelk-fixed";
// Raw values are real values times the network's multiplier.
inline uint32_t value_multiplier(const pelk::network &net) { return net.multiplier(); }
#else
inline constexpr bool kFixedTool = false;
inline constexpr const char *kProgramName = "pelk";
inline uint32_t value_multiplier(const pelk::network &) { return 1; }
#endif

}  // namespace tool
