// Training data record, file reader and writer.
#pragma once

#include <cstdint>
#include <cstdio>

#include "pelk.h"

// A new set with zero-filled storage for num_data pairs and its vectors
// pointed at their blocks, or NULL (PELK_E_NO_MEMORY reported without a
// record, also when a block's size does not fit 32 bits). The set has a fresh
// error record.
pelk_train_data *pelk_new_train_data(uint32_t num_data, uint32_t num_input, uint32_t num_output);

// Reads a set from an open stream, which it does not close; the file name
// serves the messages only.
pelk_train_data *pelk_read_train(FILE *stream, const char *filename);

// Opens the file with mode "w", writes the set and closes it. A file that
// cannot be opened, written or closed reports PELK_E_OPEN_TRAIN_WRITE on the
// set.
void pelk_write_train_file(pelk_train_data *data, const char *filename, bool as_fixed, uint32_t decimal_point);

// Writes the set to an open stream. Returns false when a write failed (the
// writing stops there); the caller reports it.
bool pelk_write_train(const pelk_train_data *data, FILE *stream, bool as_fixed, uint32_t decimal_point);

// pelk_read_train_from_file that also tells which code the failure was
// reported with (PELK_E_NONE on success), for callers that keep it on a record
// of their own. code may be NULL.
pelk_train_data *pelk_read_train_from_file_with_code(const char *filename, pelk_error_code *code);
