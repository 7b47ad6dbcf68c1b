// Training data file reader.
//
// The header is three unsigned numbers, then come the values of every pair,
// inputs first. Blanks and line breaks between numbers may be spread in any
// way. A count is an optional sign and decimal digits within its range; a
// floating value is the longest prefix of the next run of non-blank
// characters that strtod of the C locale accepts, whatever the locale of the
// process; a fixed-point value is a 32-bit integer. Numbers of more than
// 4096 characters are refused.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "common/allocation.hpp"
#include "common/error_reporting.hpp"
#include "common/value.hpp"
#include "files/file_format.hpp"
#include "files/scanner.hpp"
#include "files/train_data_file.hpp"
#include "files/train_data_record.hpp"

namespace pelk::files {
namespace {

template <typename V>
bool read_value(Scanner &in, V *value) {
    if constexpr (std::is_integral_v<V>) {
        int64_t integer = 0;
        if (!in.read_integer(INT32_MIN, INT32_MAX, &integer)) return false;
        *value = static_cast<V>(integer);
        return true;
    } else {
        return in.read_real(Scanner::RealRun::kUntilBlank, value);
    }
}

// A value block that grows as its values are read, up to the size the header
// announced: a header promising far more values than the file holds costs
// memory in proportion to what is actually there.
struct GrowingBlock {
    pelk_value *values = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
    std::size_t total = 0;  // values announced
};

// Values in the first allocation of each block.
constexpr std::size_t kFirstCapacity = std::size_t{1} << 16;

bool start_block(GrowingBlock *block, std::size_t total) {
    block->total = total;
    block->capacity = total < kFirstCapacity ? total : kFirstCapacity;
    block->values = pelk::allocate_array<pelk_value>(block->capacity);
    return block->values != nullptr;
}

bool append_value(GrowingBlock *block, pelk_value value) {
    if (block->size == block->capacity) {
        const std::size_t capacity =
            block->capacity > block->total / 2 ? block->total : block->capacity * 2;
        auto *values = pelk::allocate_array<pelk_value>(capacity);
        if (values == nullptr) return false;
        std::memcpy(values, block->values, block->size * sizeof(pelk_value));
        pelk::release(block->values);
        block->values = values;
        block->capacity = capacity;
    }
    block->values[block->size++] = value;
    return true;
}

// Logical line of the inputs (offset 2) or outputs (offset 3) of pair i; the
// message carries an int, so lines beyond its range are given as its largest.
int logical_line(uint32_t pair, int offset) {
    const uint64_t line = 2 * static_cast<uint64_t>(pair) + static_cast<uint64_t>(offset);
    return line > INT_MAX ? INT_MAX : static_cast<int>(line);
}

pelk_train_data *fail_read(pelk_error_code *code, pelk_error_code reported, const char *filename, int line) {
    *code = reported;
    if (reported == PELK_E_READ_TRAIN)
        pelk::report_error(nullptr, reported, filename, line);
    else
        pelk::report_error(nullptr, reported);
    return nullptr;
}

}  // namespace

pelk_train_data *read_train(FILE *stream, const char *filename, pelk_error_code *code) {
    pelk_error_code ignored = PELK_E_NONE;
    if (code == nullptr) code = &ignored;
    *code = PELK_E_NONE;
    auto *data = new_record(0, 0, 0);
    if (data == nullptr) return fail_read(code, PELK_E_NO_MEMORY, filename, 0);

    uint32_t counts[3] = {0, 0, 0};
    {
        Scanner in(stream, kDataTokenLimit);
        for (uint32_t &count : counts) {
            int64_t value = 0;
            if (!in.read_integer(0, UINT32_MAX, &value)) {
                pelk::release(data);
                return fail_read(code, PELK_E_READ_TRAIN, filename, 1);
            }
            count = static_cast<uint32_t>(value);
        }
        // A header announcing more values than a block can index is refused
        // as a header that does not read. So is one announcing pairs without
        // any values: nothing in the file would bound the pointer arrays, and
        // a few bytes could ask for gigabytes.
        const bool empty_pairs = counts[0] > 0 && counts[1] == 0 && counts[2] == 0;
        if (!block_fits(counts[0], counts[1]) || !block_fits(counts[0], counts[2]) || empty_pairs) {
            pelk::release(data);
            return fail_read(code, PELK_E_READ_TRAIN, filename, 1);
        }
        data->num_data = counts[0];
        data->num_input = counts[1];
        data->num_output = counts[2];
        if (data->num_data == 0) {
            if (!attach_blocks(data, nullptr, nullptr)) {
                pelk::release(data);
                return fail_read(code, PELK_E_NO_MEMORY, filename, 0);
            }
            return data;
        }

        GrowingBlock inputs;
        GrowingBlock outputs;
        pelk_error_code failure = PELK_E_NONE;
        int line = 0;
        if (!start_block(&inputs, static_cast<std::size_t>(data->num_data) * data->num_input) ||
            !start_block(&outputs, static_cast<std::size_t>(data->num_data) * data->num_output))
            failure = PELK_E_NO_MEMORY;
        for (uint32_t i = 0; i < data->num_data && failure == PELK_E_NONE; ++i) {
            for (int half = 0; half < 2 && failure == PELK_E_NONE; ++half) {
                GrowingBlock &block = half == 0 ? inputs : outputs;
                const uint32_t width = half == 0 ? data->num_input : data->num_output;
                for (uint32_t k = 0; k < width; ++k) {
                    pelk_value value{};
                    if (!read_value(in, &value)) {
                        failure = PELK_E_READ_TRAIN;
                        line = logical_line(i, 2 + half);
                        break;
                    }
                    if (!append_value(&block, value)) {
                        failure = PELK_E_NO_MEMORY;
                        break;
                    }
                }
            }
        }
        if (failure == PELK_E_NONE && !attach_blocks(data, inputs.values, outputs.values))
            failure = PELK_E_NO_MEMORY;
        if (failure != PELK_E_NONE) {
            pelk::release(inputs.values);
            pelk::release(outputs.values);
            pelk::release(data);
            return fail_read(code, failure, filename, line);
        }
    }
    return data;
}

pelk_train_data *read_train_from_file(const char *filename, pelk_error_code *code) {
    pelk_error_code ignored = PELK_E_NONE;
    if (code == nullptr) code = &ignored;
    FILE *stream = std::fopen(filename, "r");
    if (stream == nullptr) {
        *code = PELK_E_OPEN_CONFIG_READ;
        pelk::report_error(nullptr, PELK_E_OPEN_CONFIG_READ, filename);
        return nullptr;
    }
    pelk_train_data *data = read_train(stream, filename, code);
    std::fclose(stream);
    return data;
}

}  // namespace pelk::files

pelk_train_data *pelk_read_train_from_file(const char *filename) {
    return pelk::files::read_train_from_file(filename, nullptr);
}

pelk_train_data *pelk_read_train_from_stream(FILE *stream, const char *name) {
    if (name == nullptr) name = pelk::files::kStreamName;
    if (stream == nullptr) {
        pelk::report_error(nullptr, PELK_E_OPEN_CONFIG_READ, name);
        return nullptr;
    }
    return pelk::files::read_train(stream, name, nullptr);
}
