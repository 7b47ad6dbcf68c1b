// Training data sets made from the caller's memory rather than read from a
// file: an empty set of a given shape, a set copied from row-major arrays, and
// a set copied from a range of another set's pairs.
#include <cstdint>
#include <cstring>

#include "common/error_reporting.hpp"
#include "files/train_data_record.hpp"

namespace {

// The shapes the file reader accepts: every block within 32 bits of values
// (num_data * width computed in 64 bits, so it cannot wrap), and no pairs
// without any values, which nothing would bound.
const char *shape_refusal(uint32_t num_data, uint32_t num_input, uint32_t num_output) {
    const uint64_t inputs = static_cast<uint64_t>(num_data) * num_input;
    const uint64_t outputs = static_cast<uint64_t>(num_data) * num_output;
    if (inputs > UINT32_MAX || outputs > UINT32_MAX) return "shape holds more than 2^32 - 1 values";
    if (num_data > 0 && num_input == 0 && num_output == 0) return "pairs without values";
    return nullptr;
}

void copy_values(pelk_value *to, const pelk_value *from, uint64_t count) {
    if (count > 0) std::memcpy(to, from, static_cast<std::size_t>(count) * sizeof(pelk_value));
}

}  // namespace

pelk_train_data *pelk_create_train(uint32_t num_data, uint32_t num_input, uint32_t num_output) {
    if (const char *refusal = shape_refusal(num_data, num_input, num_output); refusal != nullptr) {
        pelk::report_error(nullptr, PELK_E_INVALID_ARGUMENT, refusal);
        return nullptr;
    }
    return pelk::files::new_train_data(num_data, num_input, num_output);
}

pelk_train_data *pelk_create_train_from_array(uint32_t num_data, uint32_t num_input, const pelk_value *input,
                                              uint32_t num_output, const pelk_value *output) {
    if (const char *refusal = shape_refusal(num_data, num_input, num_output); refusal != nullptr) {
        pelk::report_error(nullptr, PELK_E_INVALID_ARGUMENT, refusal);
        return nullptr;
    }
    const uint64_t input_count = static_cast<uint64_t>(num_data) * num_input;
    const uint64_t output_count = static_cast<uint64_t>(num_data) * num_output;
    if ((input_count > 0 && input == nullptr) || (output_count > 0 && output == nullptr)) {
        pelk::report_error(nullptr, PELK_E_INVALID_ARGUMENT, "no array for the values");
        return nullptr;
    }
    pelk_train_data *data = pelk::files::new_train_data(num_data, num_input, num_output);
    if (data == nullptr) return nullptr;
    for (uint32_t i = 0; i < num_data; ++i) {
        copy_values(data->inputs[i], input + static_cast<std::size_t>(i) * num_input, num_input);
        copy_values(data->outputs[i], output + static_cast<std::size_t>(i) * num_output, num_output);
    }
    return data;
}

pelk_train_data *pelk_subset_train_data(const pelk_train_data *data, uint32_t first, uint32_t count) {
    if (data == nullptr) {
        pelk::report_error(nullptr, PELK_E_INVALID_ARGUMENT, "no training data");
        return nullptr;
    }
    if (static_cast<uint64_t>(first) + count > data->num_data) {
        pelk::report_error(pelk::errors_of_const(data), PELK_E_INVALID_ARGUMENT, "pairs beyond the set");
        return nullptr;
    }
    pelk_train_data *subset = pelk::files::new_train_data(count, data->num_input, data->num_output);
    if (subset == nullptr) return nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        copy_values(subset->inputs[i], data->inputs[first + i], data->num_input);
        copy_values(subset->outputs[i], data->outputs[first + i], data->num_output);
    }
    return subset;
}
