// Training data sets in memory: their storage and its release
// (train_data_record.cpp).
#pragma once

#include <cstdint>

#include "pelk.h"

namespace pelk::files {

// Every set keeps num_data * num_input and num_data * num_output within 32
// bits, so that code walking the blocks with 32-bit counts stays in bounds.
bool block_fits(uint64_t num_data, uint64_t width);

// A record with its counts and a fresh error record, owning nothing yet;
// NULL without a report when it cannot be allocated.
pelk_train_data *new_record(uint32_t num_data, uint32_t num_input, uint32_t num_output);

// Gives the record its two reference arrays, pointed at the blocks, which it
// owns from then on. On failure nothing changes and the caller still owns the
// blocks.
bool attach_blocks(pelk_train_data *data, pelk_value *input_block, pelk_value *output_block);

// A new set with zero-filled storage for num_data pairs and its vectors
// pointed at their blocks, or NULL (PELK_E_NO_MEMORY reported without a
// record, also when a block's size does not fit 32 bits). The set has a fresh
// error record.
pelk_train_data *new_train_data(uint32_t num_data, uint32_t num_input, uint32_t num_output);

}  // namespace pelk::files
