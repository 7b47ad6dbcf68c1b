#include "common/message_stream.hpp"

#include <atomic>

#include "pelk.h"

namespace {

// Process-wide. stdout is not a constant, so "not chosen yet" is a flag of its
// own rather than an initial value of the stream.
std::atomic<FILE *> chosen_stream{nullptr};
std::atomic<bool> stream_chosen{false};

}  // namespace

namespace pelk {

FILE *message_stream() {
    if (!stream_chosen.load(std::memory_order_acquire)) return stdout;
    return chosen_stream.load(std::memory_order_relaxed);
}

}  // namespace pelk

void pelk_set_message_stream(FILE *stream) {
    chosen_stream.store(stream, std::memory_order_relaxed);
    stream_chosen.store(true, std::memory_order_release);
}

FILE *pelk_get_message_stream(void) { return pelk::message_stream(); }
