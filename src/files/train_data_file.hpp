// Training data files: the reader (train_data_reader.cpp) and the writer
// (train_data_writer.cpp).
#pragma once

#include <cstdint>
#include <cstdio>

#include "pelk.h"

namespace pelk::files {

// Reads a set from an open stream, which it does not close, and leaves the
// stream just after the last value; name serves the messages only. code, when
// not NULL, gets the code the failure was reported with (PELK_E_NONE on
// success).
pelk_train_data *read_train(FILE *stream, const char *name, pelk_error_code *code = nullptr);

// Opens the file and reads it, as pelk_read_train_from_file, also telling
// which code the failure was reported with, for callers that keep it on a
// record of their own. code may be NULL.
pelk_train_data *read_train_from_file(const char *filename, pelk_error_code *code = nullptr);

// Writes the set to an open stream. Returns false when a write failed (the
// writing stops there); the caller reports it.
bool write_train(const pelk_train_data *data, FILE *stream, bool as_fixed, uint32_t decimal_point);

}  // namespace pelk::files
