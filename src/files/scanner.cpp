#include "files/scanner.hpp"

#include <cstring>

#include "files/number_text.hpp"

namespace pelk::files {
namespace {

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Characters that can be part of a real strtod accepts, the "nan(...)" form
// aside: digits, letters (exponents, hexadecimal digits, "inf", "nan"), signs
// and the point.
bool is_real_char(int c) { return is_digit(c) || is_letter(c) || c == '+' || c == '-' || c == '.'; }

bool ends_with_nan(const char *text, std::size_t length) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return length >= 3 && lower(text[length - 3]) == 'n' && lower(text[length - 2]) == 'a' &&
           lower(text[length - 1]) == 'n';
}

// Magnitudes saturate here: far above every range the readers accept, far
// below what 64 bits hold.
constexpr uint64_t kSaturated = uint64_t{1} << 40;

}  // namespace

Scanner::Scanner(FILE *stream, std::size_t token_limit)
    : stream_(stream), token_limit_(token_limit), seekable_(std::ftell(stream) >= 0) {}

Scanner::~Scanner() {
    const std::size_t unread = end_ - position_;
    if (unread == 0) return;
    if (seekable_)
        std::fseek(stream_, -static_cast<long>(unread), SEEK_CUR);
    else
        std::ungetc(static_cast<unsigned char>(buffer_[position_]), stream_);
}

bool Scanner::refill() {
    if (end_ == kBufferSize) {
        // Keep what is still unread (at most a number being gathered) at
        // the front.
        std::memmove(buffer_, buffer_ + position_, end_ - position_);
        end_ -= position_;
        position_ = 0;
        if (end_ == kBufferSize) return false;
    }
    if (seekable_) {
        const std::size_t got = std::fread(buffer_ + end_, 1, kBufferSize - end_, stream_);
        end_ += got;
        return got > 0;
    }
    const int c = std::getc(stream_);
    if (c == EOF) return false;
    buffer_[end_++] = static_cast<char>(c);
    return true;
}

int Scanner::peek_at(std::size_t ahead) {
    while (position_ + ahead >= end_)
        if (!refill()) return EOF;
    return static_cast<unsigned char>(buffer_[position_ + ahead]);
}

bool Scanner::read_bytes(char *out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const int c = peek();
        if (c == EOF) return false;
        out[i] = static_cast<char>(c);
        ++position_;
    }
    return true;
}

void Scanner::skip_space() {
    while (is_space(peek())) ++position_;
}

bool Scanner::match(char c) {
    if (peek() != static_cast<unsigned char>(c)) return false;
    ++position_;
    return true;
}

bool Scanner::read_magnitude(bool *negative, uint64_t *magnitude) {
    skip_space();
    int c = peek();
    *negative = false;
    if (c == '+' || c == '-') {
        *negative = c == '-';
        ++position_;
        c = peek();
    }
    if (!is_digit(c)) return false;
    uint64_t value = 0;
    std::size_t digits = 0;
    for (; is_digit(c); ++position_, c = peek()) {
        // Leading zeros are allowed, but no more digits than a number may
        // have.
        if (++digits > token_limit_) return false;
        if (value < kSaturated) value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    *magnitude = value;
    return true;
}

bool Scanner::read_unsigned(uint32_t *out) {
    bool negative;
    uint64_t magnitude;
    if (!read_magnitude(&negative, &magnitude) || magnitude > UINT32_MAX) return false;
    const auto value = static_cast<uint32_t>(magnitude);
    *out = negative ? 0u - value : value;
    return true;
}

bool Scanner::read_integer(int64_t low, int64_t high, int64_t *out) {
    bool negative;
    uint64_t magnitude;
    if (!read_magnitude(&negative, &magnitude)) return false;
    const int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (value < low || value > high) return false;
    *out = value;
    return true;
}

std::size_t Scanner::run_length(RealRun run, bool *too_long) {
    *too_long = false;
    std::size_t length = 0;
    if (run == RealRun::kUntilBlank) {
        for (int c = peek_at(0); c != EOF && !is_space(c); c = peek_at(length)) {
            if (length == token_limit_) {
                *too_long = true;
                return 0;
            }
            ++length;
        }
        return length;
    }
    for (int c = peek_at(0);; c = peek_at(length)) {
        const bool opens_nan = c == '(' && ends_with_nan(buffer_ + position_, length);
        if (!is_real_char(c) && !opens_nan) break;
        if (length == token_limit_) {
            *too_long = true;
            return 0;
        }
        ++length;
        if (opens_nan) {
            // The characters strtod takes inside the parentheses, and the
            // closing one.
            for (c = peek_at(length); (is_digit(c) || is_letter(c) || c == '_') && length < token_limit_;
                 c = peek_at(length))
                ++length;
            if (c == ')' && length < token_limit_) ++length;
            break;
        }
    }
    return length;
}

template <typename T>
bool Scanner::read_real_of(RealRun run, T *out) {
    skip_space();
    bool too_long = false;
    const std::size_t length = run_length(run, &too_long);
    if (too_long || length == 0) return false;
    const char *text = buffer_ + position_;
    const std::size_t used = parse_real(text, text + length, out);
    if (used == 0) return false;
    position_ += used;
    return true;
}

bool Scanner::read_real(RealRun run, double *out) { return read_real_of(run, out); }
bool Scanner::read_real(RealRun run, float *out) { return read_real_of(run, out); }

bool Scanner::certainly_shorter(uint64_t needed) {
    if (!seekable_) return false;
    const long position = std::ftell(stream_);
    if (position < 0) return false;
    if (std::fseek(stream_, 0, SEEK_END) != 0) {
        std::clearerr(stream_);
        return false;
    }
    const long end = std::ftell(stream_);
    if (std::fseek(stream_, position, SEEK_SET) != 0 || end < position) return false;
    return static_cast<uint64_t>(end - position) + (end_ - position_) < needed;
}

}  // namespace pelk::files
