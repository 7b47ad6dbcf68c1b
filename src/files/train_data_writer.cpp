// Training data file writer. Numbers are printed by the C locale's rules
// whatever the process locale: a value as the whole number it is, or with six
// decimals, whenever that spells it exactly, else in the shortest form that
// reads back to the same double, so that no value is lost.
#include <cstdint>
#include <cstdio>

#include "common/error_reporting.hpp"
#include "common/value.hpp"
#include "files/file_format.hpp"
#include "files/number_text.hpp"
#include "files/text_output.hpp"
#include "files/train_data_file.hpp"

namespace pelk::files {
namespace {

void put_value(TextOutput &out, pelk_value x, bool as_fixed, double multiplier) {
    if constexpr (pelk::kFixed) {
        (void)as_fixed;
        (void)multiplier;
        out.put_signed(x);
    } else if (as_fixed) {
        out.put_signed(pelk::truncate_to_int32(x * multiplier));
    } else {
        char text[kNumberTextSize];
        out.put(text, format_data_value(text, x));
    }
    out.put(' ');
}

void put_vector(TextOutput &out, const pelk_value *values, uint32_t count, bool as_fixed, double multiplier) {
    for (uint32_t k = 0; k < count; ++k) put_value(out, values[k], as_fixed, multiplier);
    out.put('\n');
}

void save_to_file(pelk_train_data *data, const char *filename, bool as_fixed, uint32_t decimal_point) {
    FILE *stream = std::fopen(filename, "w");
    if (stream == nullptr) {
        pelk::report_error(&data->error, PELK_E_OPEN_TRAIN_WRITE, filename);
        return;
    }
    bool written = write_train(data, stream, as_fixed, decimal_point);
    // Buffered data reaches the file only at the close: a full disk shows
    // there.
    if (std::fclose(stream) != 0) written = false;
    if (!written) pelk::report_error(&data->error, PELK_E_OPEN_TRAIN_WRITE, filename);
}

int32_t save_to_stream(pelk_train_data *data, FILE *stream, bool as_fixed, uint32_t decimal_point) {
    const bool written = stream != nullptr && write_train(data, stream, as_fixed, decimal_point) &&
                         std::fflush(stream) == 0 && std::ferror(stream) == 0;
    if (written) return 0;
    pelk::report_error(&data->error, PELK_E_OPEN_TRAIN_WRITE, kStreamName);
    return -1;
}

}  // namespace

bool write_train(const pelk_train_data *data, FILE *stream, bool as_fixed, uint32_t decimal_point) {
    // A decimal point beyond what the fixed-point arithmetic is defined for
    // is taken as the largest one, so that the scaling stays a power of two
    // within a signed 32-bit integer.
    if (decimal_point > kMaxDecimalPoint) decimal_point = kMaxDecimalPoint;
    const double multiplier = static_cast<double>(uint32_t{1} << decimal_point);

    TextOutput out(stream);
    out.put_unsigned(data->num_data);
    out.put(' ');
    out.put_unsigned(data->num_input);
    out.put(' ');
    out.put_unsigned(data->num_output);
    out.put('\n');
    for (uint32_t i = 0; i < data->num_data; ++i) {
        put_vector(out, data->inputs[i], data->num_input, as_fixed, multiplier);
        put_vector(out, data->outputs[i], data->num_output, as_fixed, multiplier);
        if (out.failed()) return false;  // a failed write ends the writing
    }
    return out.flush() && std::ferror(stream) == 0;
}

}  // namespace pelk::files

void pelk_save_train(pelk_train_data *data, const char *filename) {
    pelk::files::save_to_file(data, filename, false, 0);
}

void pelk_save_train_to_fixed(pelk_train_data *data, const char *filename, uint32_t decimal_point) {
    pelk::files::save_to_file(data, filename, true, decimal_point);
}

int32_t pelk_save_train_to_stream(pelk_train_data *data, FILE *stream) {
    return pelk::files::save_to_stream(data, stream, false, 0);
}

int32_t pelk_save_train_to_fixed_stream(pelk_train_data *data, FILE *stream, uint32_t decimal_point) {
    return pelk::files::save_to_stream(data, stream, true, decimal_point);
}
