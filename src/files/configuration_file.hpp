// Network configuration files: the reader (configuration_reader.cpp) and the
// writer (configuration_writer.cpp).
#pragma once

#include <cstdint>
#include <cstdio>

#include "pelk.h"

namespace pelk::files {

// Reads a network from an open stream, which it does not close, and leaves
// the stream just after the last connection item; name serves the messages.
pelk_network *read_configuration(FILE *stream, const char *name);

// Writes the network to an open stream; returns the decimal point written
// (as_fixed in the floating configuration), else 0. A failed write shows in
// the stream's error indicator; nothing is written after it.
int32_t write_configuration(pelk_network *net, FILE *stream, bool as_fixed);

// The text itself: the floating form, or the fixed-point form with the given
// decimal point (one no higher than fixed_decimal_point(net) keeps every sum
// within 32 bits; the fixed-point configuration's values are already raw, so
// there only the network's own is meaningful).
void write_configuration_text(pelk_network *net, FILE *stream, bool fixed_form, uint32_t decimal_point);

}  // namespace pelk::files
