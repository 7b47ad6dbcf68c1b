// Network configuration file: writer and reader.
#pragma once

#include <cstdint>
#include <cstdio>

#include "pelk.h"

// Opens the file with mode "w+", writes the network and closes it. Returns -1
// when the file cannot be opened or written, else what the writer returned.
int32_t pelk_write_configuration_file(pelk_network *net, const char *configuration_file, bool as_fixed);

// Writes the network to an open stream; returns the decimal point written
// (as_fixed in the floating configuration), else 0.
int32_t pelk_write_configuration(pelk_network *net, FILE *stream, bool as_fixed);

// Reads a network from an open stream; the file name serves the messages.
pelk_network *pelk_read_configuration(FILE *stream, const char *configuration_file);
