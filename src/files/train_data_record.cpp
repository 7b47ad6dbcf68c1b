// Training data sets: their storage and its release.
#include "files/train_data_record.hpp"

#include <cstdint>

#include "common/allocation.hpp"
#include "common/error_reporting.hpp"

namespace pelk::files {

// A training set is one record, two contiguous value blocks and two arrays of pointers into them,
// one pointer per pair. Building goes from the size check through the record and the blocks to
// attaching the pointers, and a failed step releases what was made before it. Destruction finds
// each block again through the pointer of pair 0, so that pointer must keep addressing the start
// of its block.
bool block_fits(uint64_t num_data, uint64_t width) {
    const uint64_t count = num_data * width;  // both below 2^32: no overflow
    // 65536 pairs of width 65536 make 2^32 values and are refused; 65535 by 65537 is one less and
    // passes this half. The second half keeps the byte size within size_t.
    return count <= UINT32_MAX && count <= SIZE_MAX / sizeof(pelk_value);
}

pelk_train_data *new_record(uint32_t num_data, uint32_t num_input, uint32_t num_output) {
    auto *data = static_cast<pelk_train_data *>(pelk::allocate(sizeof(pelk_train_data)));
    if (data == nullptr) return nullptr;
    pelk::init_error_record(&data->error);
    data->num_data = num_data;
    data->num_input = num_input;
    data->num_output = num_output;
    data->inputs = nullptr;
    data->outputs = nullptr;
    return data;
}

bool attach_blocks(pelk_train_data *data, pelk_value *input_block, pelk_value *output_block) {
    const uint32_t num_data = data->num_data;
    // An empty set comes here with a count of zero, so a null result for zero elements would make
    // it fail as out of memory.
    auto **inputs = pelk::allocate_array<pelk_value *>(num_data);
    auto **outputs = pelk::allocate_array<pelk_value *>(num_data);
    if (inputs == nullptr || outputs == nullptr) {
        pelk::release(inputs);
        pelk::release(outputs);
        return false;
    }
    for (uint32_t i = 0; i < num_data; ++i) {
        // With three inputs per pair, pair 2 starts at value 6. The product is taken in size_t.
        inputs[i] = input_block + static_cast<std::size_t>(i) * data->num_input;
        outputs[i] = output_block + static_cast<std::size_t>(i) * data->num_output;
    }
    data->inputs = inputs;
    data->outputs = outputs;
    return true;
}

pelk_train_data *new_train_data(uint32_t num_data, uint32_t num_input, uint32_t num_output) {
    if (!block_fits(num_data, num_input) || !block_fits(num_data, num_output)) {
        pelk::report_error(nullptr, PELK_E_NO_MEMORY);
        return nullptr;
    }
    auto *data = new_record(num_data, num_input, num_output);
    if (data == nullptr) {
        pelk::report_error(nullptr, PELK_E_NO_MEMORY);
        return nullptr;
    }
    pelk_value *input_block = nullptr;
    pelk_value *output_block = nullptr;
    bool ok = true;
    if (num_data > 0) {
        input_block = pelk::allocate_array<pelk_value>(static_cast<std::size_t>(num_data) * num_input);
        output_block = pelk::allocate_array<pelk_value>(static_cast<std::size_t>(num_data) * num_output);
        ok = input_block != nullptr && output_block != nullptr;
    }
    // Until this succeeds the blocks belong to this function, which is why the failure path
    // releases them separately from the record.
    if (ok) ok = attach_blocks(data, input_block, output_block);
    if (!ok) {
        pelk::release(input_block);
        pelk::release(output_block);
        pelk::release(data);
        pelk::report_error(nullptr, PELK_E_NO_MEMORY);
        return nullptr;
    }
    return data;
}

}  // namespace pelk::files

void pelk_destroy_train(pelk_train_data *train_data) {
    if (train_data == nullptr) return;
    // The blocks are found through the first vectors; a set without pairs
    // has none.
    if (train_data->num_data > 0) {
        // Must precede the release of the pointer array it reads. The null test covers a record
        // whose arrays were never attached.
        if (train_data->inputs != nullptr) pelk::release(train_data->inputs[0]);
        if (train_data->outputs != nullptr) pelk::release(train_data->outputs[0]);
    }
    pelk::release(train_data->inputs);
    pelk::release(train_data->outputs);
    pelk::release(train_data->error.error_text);
    pelk::release(train_data);
}
