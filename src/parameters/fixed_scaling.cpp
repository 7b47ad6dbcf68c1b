// The scaling of a fixed-point network. Only the fixed-point configuration
// compiles this file (see the source lists in CMakeLists.txt): a floating
// network has no scaling to report. The scaling has no setter: it comes from
// the configuration file or the defaults of a created network.
#include <cstdint>

#include "common/value.hpp"
#include "pelk.h"

uint32_t pelk_get_decimal_point(const pelk_network *net) { return pelk::decimal_point_of(net); }
uint32_t pelk_get_multiplier(const pelk_network *net) { return pelk::multiplier_of(net); }
