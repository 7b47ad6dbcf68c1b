// Training data sets: their storage, the training data file reader and writer,
// and their release.
#include "files/train_data_file.hpp"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/error_reporting.hpp"
#include "common/value.hpp"
#include "common/allocation.hpp"

namespace {

// ---------------------------------------------------------------------------
// Storage

// Every set keeps num_data * num_input and num_data * num_output within 32
// bits, so that code walking the blocks with 32-bit counts stays in bounds.
bool block_fits(uint64_t num_data, uint64_t width) {
    const uint64_t count = num_data * width;  // both below 2^32: no overflow
    return count <= UINT32_MAX && count <= SIZE_MAX / sizeof(pelk_value);
}

// A record with its counts and a fresh error record, owning nothing yet.
pelk_train_data *new_record(uint32_t num_data, uint32_t num_input, uint32_t num_output) {
    auto *data = static_cast<pelk_train_data *>(pelk::allocate(sizeof(pelk_train_data)));
    if (data == nullptr) return nullptr;
    pelk_init_error_record(&data->error);
    data->num_data = num_data;
    data->num_input = num_input;
    data->num_output = num_output;
    data->inputs = nullptr;
    data->outputs = nullptr;
    return data;
}

// Gives the record its two reference arrays, pointed at the blocks, which it
// owns from then on. On failure nothing changes and the caller still owns the
// blocks.
bool attach_blocks(pelk_train_data *data, pelk_value *input_block, pelk_value *output_block) {
    const uint32_t num_data = data->num_data;
    auto **inputs = pelk::allocate_array<pelk_value *>(num_data);
    auto **outputs = pelk::allocate_array<pelk_value *>(num_data);
    if (inputs == nullptr || outputs == nullptr) {
        pelk::release(inputs);
        pelk::release(outputs);
        return false;
    }
    for (uint32_t i = 0; i < num_data; ++i) {
        inputs[i] = input_block + static_cast<std::size_t>(i) * data->num_input;
        outputs[i] = output_block + static_cast<std::size_t>(i) * data->num_output;
    }
    data->inputs = inputs;
    data->outputs = outputs;
    return true;
}

// ---------------------------------------------------------------------------
// Reading

// Formatted input's white space, in the C locale.
bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Longest number text the reader takes (a real in any form strtod accepts,
// or an integer with its leading zeros); a longer run of characters without
// white space is refused rather than cut.
constexpr std::size_t kTokenLimit = 4096;

// Characters from the stream, with room to give back what a conversion did not
// use: the next conversion starts on them, as formatted input would.
class Scanner {
  public:
    explicit Scanner(FILE *stream) : stream_(stream) {}
    Scanner(const Scanner &) = delete;
    Scanner &operator=(const Scanner &) = delete;

    int get() {
        if (back_count_ > 0) return static_cast<unsigned char>(back_[--back_count_]);
        return std::getc(stream_);
    }
    // Characters given back are read again last-in first-out; a conversion
    // gives back at most a token and the character after it, having first
    // taken everything given back before.
    void unget(int c) {
        if (c != EOF && back_count_ < sizeof(back_)) back_[back_count_++] = static_cast<char>(c);
    }
    int skip_space() {
        int c = get();
        while (is_space(c)) c = get();
        return c;
    }

  private:
    FILE *stream_;
    char back_[kTokenLimit + 2];
    std::size_t back_count_ = 0;
};

enum class Scan { kOk, kFailed };

// An optionally signed decimal integer within [low, high], after white space.
// Digits are accumulated with an overflow check, never by a conversion that
// could overflow.
Scan read_integer(Scanner &in, int64_t low, int64_t high, int64_t *value) {
    int c = in.skip_space();
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = in.get();
    }
    if (!is_digit(c)) {
        in.unget(c);
        return Scan::kFailed;
    }
    constexpr uint64_t kBeyondAnyRange = uint64_t{1} << 40;
    uint64_t magnitude = 0;
    bool too_large = false;
    std::size_t digits = 0;
    for (; is_digit(c); c = in.get()) {
        // Leading zeros are allowed, but no more digits than a token holds:
        // an endless source of digits ends here.
        if (++digits > kTokenLimit) return Scan::kFailed;
        if (magnitude >= kBeyondAnyRange)
            too_large = true;
        else
            magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
    }
    in.unget(c);
    if (too_large) return Scan::kFailed;
    const int64_t signed_value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (signed_value < low || signed_value > high) return Scan::kFailed;
    *value = signed_value;
    return Scan::kOk;
}

// A real number as strtod reads it, after white space: the longest prefix of
// the next run of non-blank characters that strtod accepts. The rest of the
// run is given back for the next read (so "1.5.25" holds two values).
Scan read_real(Scanner &in, double *value) {
    char token[kTokenLimit + 1];
    std::size_t length = 0;
    int c = in.skip_space();
    while (c != EOF && !is_space(c)) {
        if (length == kTokenLimit) return Scan::kFailed;
        token[length++] = static_cast<char>(c);
        c = in.get();
    }
    if (length == 0) return Scan::kFailed;
    token[length] = '\0';
    char *end = nullptr;
    const double x = std::strtod(token, &end);
    const auto used = static_cast<std::size_t>(end - token);
    if (used == 0) return Scan::kFailed;
    in.unget(c);
    for (std::size_t k = length; k > used; --k) in.unget(token[k - 1]);
    *value = x;
    return Scan::kOk;
}

Scan read_value(Scanner &in, pelk_value *value) {
    if constexpr (pelk::kFixed) {
        int64_t integer = 0;
        if (read_integer(in, INT32_MIN, INT32_MAX, &integer) != Scan::kOk) return Scan::kFailed;
        *value = static_cast<pelk_value>(integer);
    } else {
        double real = 0.0;
        if (read_real(in, &real) != Scan::kOk) return Scan::kFailed;
        *value = static_cast<pelk_value>(real);
    }
    return Scan::kOk;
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
        pelk_report_error(nullptr, reported, filename, line);
    else
        pelk_report_error(nullptr, reported);
    return nullptr;
}

pelk_train_data *read_train(FILE *stream, const char *filename, pelk_error_code *code) {
    *code = PELK_E_NONE;
    auto *data = new_record(0, 0, 0);
    if (data == nullptr) return fail_read(code, PELK_E_NO_MEMORY, filename, 0);

    uint32_t counts[3] = {0, 0, 0};
    {
        Scanner in(stream);
        for (uint32_t &count : counts) {
            int64_t value = 0;
            if (read_integer(in, 0, UINT32_MAX, &value) != Scan::kOk) {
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
                    if (read_value(in, &value) != Scan::kOk) {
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

// ---------------------------------------------------------------------------
// Writing

// One value of pelk_save_train: an integer to six decimals as that integer,
// anything else (including values beyond a 32-bit integer, infinities and
// NaN) with "%f ".
int write_real(FILE *stream, double x) {
    const double n = std::floor(x + 0.5);
    const double m = std::floor(x * 1000000.0 + 0.5);
    if (m == n * 1000000.0 && n >= -2147483648.0 && n <= 2147483647.0)
        return std::fprintf(stream, "%d ", static_cast<int>(n));
    return std::fprintf(stream, "%f ", x);
}

int write_value(FILE *stream, pelk_value x, bool as_fixed, double multiplier) {
    if constexpr (pelk::kFixed) {
        (void)as_fixed;
        (void)multiplier;
        return std::fprintf(stream, "%d ", static_cast<int>(x));
    } else {
        if (as_fixed) return std::fprintf(stream, "%d ", static_cast<int>(pelk::truncate_to_int32(x * multiplier)));
        return write_real(stream, x);
    }
}

bool write_vector(FILE *stream, const pelk_value *values, uint32_t count, bool as_fixed, double multiplier) {
    for (uint32_t k = 0; k < count; ++k)
        if (write_value(stream, values[k], as_fixed, multiplier) < 0) return false;
    return std::fputc('\n', stream) != EOF;
}

}  // namespace

pelk_train_data *pelk_new_train_data(uint32_t num_data, uint32_t num_input, uint32_t num_output) {
    if (!block_fits(num_data, num_input) || !block_fits(num_data, num_output)) {
        pelk_report_error(nullptr, PELK_E_NO_MEMORY);
        return nullptr;
    }
    auto *data = new_record(num_data, num_input, num_output);
    if (data == nullptr) {
        pelk_report_error(nullptr, PELK_E_NO_MEMORY);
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
    if (ok) ok = attach_blocks(data, input_block, output_block);
    if (!ok) {
        pelk::release(input_block);
        pelk::release(output_block);
        pelk::release(data);
        pelk_report_error(nullptr, PELK_E_NO_MEMORY);
        return nullptr;
    }
    return data;
}

pelk_train_data *pelk_read_train(FILE *stream, const char *filename) {
    pelk_error_code code = PELK_E_NONE;
    return read_train(stream, filename, &code);
}

pelk_train_data *pelk_read_train_from_file_with_code(const char *filename, pelk_error_code *code) {
    pelk_error_code ignored = PELK_E_NONE;
    if (code == nullptr) code = &ignored;
    FILE *stream = std::fopen(filename, "r");
    if (stream == nullptr) {
        *code = PELK_E_OPEN_CONFIG_READ;
        pelk_report_error(nullptr, PELK_E_OPEN_CONFIG_READ, filename);
        return nullptr;
    }
    pelk_train_data *data = read_train(stream, filename, code);
    std::fclose(stream);
    return data;
}

pelk_train_data *pelk_read_train_from_file(const char *filename) {
    return pelk_read_train_from_file_with_code(filename, nullptr);
}

bool pelk_write_train(const pelk_train_data *data, FILE *stream, bool as_fixed, uint32_t decimal_point) {
    // A decimal point beyond what the fixed-point arithmetic is defined for
    // is taken as the largest one, so that the scaling stays a power of two
    // within a signed 32-bit integer.
    if (decimal_point > pelk::kMaxDecimalPoint) decimal_point = pelk::kMaxDecimalPoint;
    const double multiplier = static_cast<double>(uint32_t{1} << decimal_point);

    if (std::fprintf(stream, "%u %u %u\n", data->num_data, data->num_input, data->num_output) < 0) return false;
    for (uint32_t i = 0; i < data->num_data; ++i) {
        if (!write_vector(stream, data->inputs[i], data->num_input, as_fixed, multiplier)) return false;
        if (!write_vector(stream, data->outputs[i], data->num_output, as_fixed, multiplier)) return false;
    }
    return std::ferror(stream) == 0;
}

void pelk_write_train_file(pelk_train_data *data, const char *filename, bool as_fixed, uint32_t decimal_point) {
    FILE *stream = std::fopen(filename, "w");
    if (stream == nullptr) {
        pelk_report_error(&data->error, PELK_E_OPEN_TRAIN_WRITE, filename);
        return;
    }
    bool written = pelk_write_train(data, stream, as_fixed, decimal_point);
    // Buffered data reaches the file only at the close: a full disk shows
    // there.
    if (std::fclose(stream) != 0) written = false;
    if (!written) pelk_report_error(&data->error, PELK_E_OPEN_TRAIN_WRITE, filename);
}

void pelk_save_train(pelk_train_data *data, const char *filename) { pelk_write_train_file(data, filename, false, 0); }

void pelk_save_train_to_fixed(pelk_train_data *data, const char *filename, uint32_t decimal_point) {
    pelk_write_train_file(data, filename, true, decimal_point);
}

void pelk_destroy_train(pelk_train_data *train_data) {
    if (train_data == nullptr) return;
    // The blocks are found through the first vectors; a set without pairs
    // has none.
    if (train_data->num_data > 0) {
        if (train_data->inputs != nullptr) pelk::release(train_data->inputs[0]);
        if (train_data->outputs != nullptr) pelk::release(train_data->outputs[0]);
    }
    pelk::release(train_data->inputs);
    pelk::release(train_data->outputs);
    pelk::release(train_data->error.error_text);
    pelk::release(train_data);
}
