#include "files/scanner.hpp"

#include <cmath>
#include <cstring>

#include "files/number_text.hpp"

namespace pelk::files {
namespace {

// Character classes of the C locale, looked up once per character.
enum : uint8_t {
    kSpace = 1,     // blank, tab, line feed, vertical tab, form feed, carriage return
    kDigit = 2,
    kLetter = 4,
    kRealSign = 8,  // '+', '-', '.': with digits and letters, what a real can hold
    kOther = 16,    // every other character but the end of the stream
};

struct ClassTable {
    uint8_t of[256];
};

constexpr ClassTable make_classes() {
    ClassTable table{};
    for (auto &c : table.of) c = kOther;
    const char spaces[] = " \t\n\v\f\r";
    for (std::size_t i = 0; i + 1 < sizeof spaces; ++i) table.of[static_cast<unsigned char>(spaces[i])] = kSpace;
    for (int c = '0'; c <= '9'; ++c) table.of[c] = kDigit;
    for (int c = 'a'; c <= 'z'; ++c) table.of[c] = kLetter;
    for (int c = 'A'; c <= 'Z'; ++c) table.of[c] = kLetter;
    table.of[static_cast<unsigned char>('+')] = kRealSign;
    table.of[static_cast<unsigned char>('-')] = kRealSign;
    table.of[static_cast<unsigned char>('.')] = kRealSign;
    return table;
}

constexpr ClassTable kClasses = make_classes();

uint8_t class_of(int c) { return c == EOF ? 0 : kClasses.of[static_cast<unsigned char>(c)]; }
bool is_digit(int c) { return (class_of(c) & kDigit) != 0; }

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
    // Characters of a real, or anything but white space; a "(" ends the run
    // of real characters unless it follows "nan".
    constexpr uint8_t kReal = kDigit | kLetter | kRealSign;
    std::size_t length = 0;
    for (;;) {
        // The characters already in the buffer, then one refill at a time.
        for (; position_ + length < end_; ++length) {
            const auto c = static_cast<unsigned char>(buffer_[position_ + length]);
            const uint8_t cls = kClasses.of[c];
            const bool in_run = run == RealRun::kUntilBlank ? (cls & kSpace) == 0 : (cls & kReal) != 0;
            if (!in_run) {
                if (run == RealRun::kUntilBlank || c != '(' || !ends_with_nan(buffer_ + position_, length))
                    return length;
                return nan_payload_length(length, too_long);
            }
            if (length == token_limit_) {
                *too_long = true;
                return 0;
            }
        }
        if (!refill()) return length;
    }
}

std::size_t Scanner::nan_payload_length(std::size_t length, bool *too_long) {
    // "(" after "nan": the characters strtod takes inside the parentheses,
    // and the closing one.
    if (length == token_limit_) {
        *too_long = true;
        return 0;
    }
    ++length;
    int c = peek_at(length);
    for (; (class_of(c) & (kDigit | kLetter)) != 0 || c == '_'; c = peek_at(length)) {
        if (length == token_limit_) return length;
        ++length;
    }
    if (c == ')' && length < token_limit_) ++length;
    return length;
}

template <typename T>
bool Scanner::read_real_of(RealRun run, T *out) {
    skip_space();
    if (seekable_) {
        // With the whole run in the buffer (or the end of the stream) the
        // number is converted first, and the run's end looked for from
        // where the number ends, which is where it mostly ends too. A NaN
        // or a "(" after the number, whose runs have rules of their own,
        // take the general way below.
        while (end_ - position_ <= token_limit_ && refill()) {
        }
        const char *text = buffer_ + position_;
        const std::size_t available = end_ - position_;
        T value{};
        const std::size_t used = parse_real(text, text + available, &value);
        if (used == 0) return false;  // no prefix of the run is a number either
        if (!std::isnan(value)) {
            const uint8_t taken = run == RealRun::kUntilBlank ? uint8_t{kDigit | kLetter | kRealSign | kOther}
                                                              : uint8_t{kDigit | kLetter | kRealSign};
            std::size_t length = used;
            while (length < available && (kClasses.of[static_cast<unsigned char>(text[length])] & taken) != 0 &&
                   length <= token_limit_)
                ++length;
            const bool paren = run == RealRun::kRealCharacters && length < available && text[length] == '(';
            if (!paren) {
                if (length > token_limit_) return false;
                *out = value;
                position_ += used;
                return true;
            }
        }
    }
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
