/*
 * Redirects the library's message stream into a memory buffer while a FixedWarnings object lives,
 * then reads the buffered lines back and prints one summary in their place. The stream is a
 * setting of the whole library, so nested objects must go in the reverse order of their creation.
 */
#include "fixed_warnings.hpp"

#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli_support.hpp"
#include "pelk.h"

namespace tool {

FixedWarnings::FixedWarnings() : previous_(pelk_get_message_stream()) {
    stream_ = open_memstream(&buffer_, &size_);
    // Without a buffer the lines go to standard error, still off the results.
    pelk_set_message_stream(stream_ != nullptr ? stream_ : stderr);
}

FixedWarnings::~FixedWarnings() {
    // The order matters: the report reads the buffer, the library must let go of the stream before
    // it is closed, and the buffer, which open_memstream leaves to the caller, is freed after
    // fclose.
    report();
    pelk_set_message_stream(previous_);
    if (stream_ != nullptr) std::fclose(stream_);
    std::free(buffer_);
}

void FixedWarnings::report() {
    if (stream_ == nullptr) return;
    // Flushing brings buffer_ and size_ up to date.
    std::fflush(stream_);
    uint64_t count = 0;
    long long worst = 0, range = 0;
    int worst_input = -1;
    std::string other;
    for (const char *line = buffer_; line != nullptr && *line != '\0';) {
        const char *end = std::strchr(line, '\n');
        const std::string text(line, end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line));
        int input = 0;
        long long low = 0, high = 0, value = 0;
        if (std::sscanf(text.c_str(), "Warning input number %d is out of range -%lld - %lld with value %lld", &input,
                        &low, &high, &value) == 4) {
            ++count;
            range = high;
            // Size counts without sign, so -9000 beats 8500.
            if (worst_input < 0 || std::llabs(value) > std::llabs(worst)) {
                worst = value;
                worst_input = input;
            }
        } else if (!text.empty()) {
            other += text + "\n";
        }
        line = end != nullptr ? end + 1 : nullptr;
    }
    if (!other.empty()) std::fputs(other.c_str(), stderr);
    if (count > 0)
        print_warning("%" PRIu64 " input value%s beyond -1..1 (raw -%lld..%lld), where the fixed-point sums may "
                      "wrap; the worst %lld (%.4g) at input %d",
                      count, count == 1 ? "" : "s", range, range, worst,
                      range > 0 ? static_cast<double>(worst) / static_cast<double>(range) : 0.0, worst_input);
    // Clearing the first byte keeps the destructor from repeating a summary already printed.
    std::rewind(stream_);
    if (buffer_ != nullptr && size_ > 0) buffer_[0] = '\0';
}

}  // namespace tool
