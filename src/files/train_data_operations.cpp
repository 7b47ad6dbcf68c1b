// Operations on whole training data sets: shuffle, merge, duplicate.
#include <cstdint>
#include <cstring>

#include "common/error_reporting.hpp"
#include "files/train_data_record.hpp"
#include "common/random_source.hpp"

namespace {

void swap_values(pelk_value *a, pelk_value *b, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) {
        const pelk_value kept = a[k];
        a[k] = b[k];
        b[k] = kept;
    }
}

void copy_values(pelk_value *to, const pelk_value *from, uint32_t count) {
    if (count > 0) std::memcpy(to, from, static_cast<std::size_t>(count) * sizeof(pelk_value));
}

// Copies every pair of from into to, starting at pair first of to.
void copy_pairs(pelk_train_data *to, uint32_t first, const pelk_train_data *from) {
    for (uint32_t i = 0; i < from->num_data; ++i) {
        copy_values(to->inputs[first + i], from->inputs[i], to->num_input);
        copy_values(to->outputs[first + i], from->outputs[i], to->num_output);
    }
}

}  // namespace

void pelk_shuffle_train_data(pelk_train_data *train_data) {
    const uint32_t num_data = train_data->num_data;
    // One draw per position, swap or not, so that a shuffle advances the
    // generator by exactly num_data draws (three per position for sets of
    // more than 32768 pairs, which one draw could not reach).
    for (uint32_t i = 0; i < num_data; ++i) {
        const uint32_t j = pelk::random_below(num_data);
        if (j == i) continue;
        swap_values(train_data->inputs[i], train_data->inputs[j], train_data->num_input);
        swap_values(train_data->outputs[i], train_data->outputs[j], train_data->num_output);
    }
}

pelk_train_data *pelk_merge_train_data(const pelk_train_data *data1, const pelk_train_data *data2) {
    if (data1->num_input != data2->num_input || data1->num_output != data2->num_output) {
        pelk::report_error(nullptr, PELK_E_TRAIN_MISMATCH);
        return nullptr;
    }
    // A pair count beyond 32 bits cannot be held by a set at all.
    const uint64_t num_data = static_cast<uint64_t>(data1->num_data) + data2->num_data;
    if (num_data > UINT32_MAX) {
        pelk::report_error(nullptr, PELK_E_NO_MEMORY);
        return nullptr;
    }
    pelk_train_data *merged =
        pelk::files::new_train_data(static_cast<uint32_t>(num_data), data1->num_input, data1->num_output);
    if (merged == nullptr) return nullptr;
    copy_pairs(merged, 0, data1);
    copy_pairs(merged, data1->num_data, data2);
    return merged;
}

pelk_train_data *pelk_duplicate_train_data(const pelk_train_data *data) {
    pelk_train_data *copy = pelk::files::new_train_data(data->num_data, data->num_input, data->num_output);
    if (copy == nullptr) return nullptr;
    copy_pairs(copy, 0, data);
    return copy;
}
