/*
 * Integers become digits in a small local array and pass through put into the buffer, which flush
 * empties through write.
 */
#include "files/text_output.hpp"

#include "files/number_text.hpp"

namespace pelk::files {

void TextOutput::put_unsigned(uint32_t value) {
    char text[16];
    put(text, format_integer(text, value, false));
}

void TextOutput::put_signed(int32_t value) {
    char text[16];
    const bool negative = value < 0;
    // Negating in unsigned arithmetic avoids signed overflow: -2147483648 gives the magnitude
    // 2147483648.
    put(text, format_integer(text, negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value), negative));
}

void TextOutput::write(const char *text, std::size_t length) {
    if (failed_ || length == 0) return;
    if (std::fwrite(text, 1, length, stream_) != length || std::ferror(stream_) != 0) failed_ = true;
}

bool TextOutput::flush() {
    write(buffer_, length_);
    // Reset even after a failed write, since put relies on flush to make room in buffer_.
    length_ = 0;
    return !failed_;
}

}  // namespace pelk::files
