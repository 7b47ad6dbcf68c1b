// What the two file formats spell the same way in their readers and
// writers: version lines, the network header's fields, the number limits.
// docs/file-formats.md describes both formats.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/value.hpp"
#include "pelk.h"

namespace pelk::files {

// Network files start with one of these, 13 bytes with the line feed.
inline constexpr char kFloatingVersion[] = "PELK_FLO_1.1\n";
inline constexpr char kFixedVersion[] = "PELK_FIX_1.1\n";
inline constexpr std::size_t kVersionLength = sizeof kFloatingVersion - 1;
static_assert(sizeof kFixedVersion == sizeof kFloatingVersion);

// The version this configuration reads.
inline constexpr const char *kReadableVersion = pelk::kFixed ? kFixedVersion : kFloatingVersion;

// A fixed-point file's decimal point is at most what the fixed-point
// arithmetic is defined for.
inline constexpr uint32_t kMaxDecimalPoint = pelk::kMaxDecimalPoint;

// The header line of a network file, its eight fields in file order. The
// steepness values are reals in the floating form and integers (the real
// value times 2^decimal point) in the fixed-point form.
template <typename Steepness>
struct NetworkHeader {
    uint32_t num_layers;
    float learning_rate;
    float connection_rate;
    uint32_t shortcut_connections;
    uint32_t activation_function_hidden;
    uint32_t activation_function_output;
    Steepness activation_steepness_hidden;
    Steepness activation_steepness_output;
};

// The most characters a number may take: a network file's reals are written
// with 27 at most ("%.20e"), a data file's with a few hundred ("%f" of the
// largest double); longer runs are refused rather than cut.
inline constexpr std::size_t kNetworkTokenLimit = 512;
inline constexpr std::size_t kDataTokenLimit = 4096;

// What messages call a stream given without a name.
inline constexpr char kStreamName[] = "<stream>";

}  // namespace pelk::files
