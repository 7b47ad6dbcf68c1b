// Text gathered in a buffer of its own (on the caller's stack: saving
// allocates nothing) and handed to a stream in blocks. After the first
// write that fails nothing more is written; the failure shows in the
// stream's error indicator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace pelk::files {

class TextOutput {
  public:
    explicit TextOutput(FILE *stream) : stream_(stream) {}
    ~TextOutput() { flush(); }
    TextOutput(const TextOutput &) = delete;
    TextOutput &operator=(const TextOutput &) = delete;

    void put(char c) {
        if (length_ == kBufferSize) flush();
        buffer_[length_++] = c;
    }
    void put(const char *text, std::size_t length) {
        if (length_ + length > kBufferSize) flush();
        if (length > kBufferSize) {
            write(text, length);
            return;
        }
        std::memcpy(buffer_ + length_, text, length);
        length_ += length;
    }
    void put(const char *text) { put(text, std::strlen(text)); }
    void put_unsigned(uint32_t value);
    void put_signed(int32_t value);

    // Hands what is buffered to the stream; false once any write failed.
    bool flush();
    bool failed() const { return failed_; }

  private:
    static constexpr std::size_t kBufferSize = 4096;
    void write(const char *text, std::size_t length);

    FILE *stream_;
    bool failed_ = false;
    std::size_t length_ = 0;
    char buffer_[kBufferSize];
};

}  // namespace pelk::files
