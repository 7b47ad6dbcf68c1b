// The tokeniser under both file readers: numbers and separators from a
// stream, read in blocks and converted by the C locale's rules whatever the
// process locale is.
//
// A stream that can seek is read a block at a time; when the scanner goes, it
// seeks back to just after the last character it used, so that a reader
// leaves the stream where its format ends. A stream that cannot seek (a pipe,
// a terminal) is read a character at a time for the same reason, and gets
// back with ungetc the one character a number reads past its end. (Only one
// can be pushed back: where a malformed last value runs on into characters
// that are not part of a number, those beyond the first are consumed.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace pelk::files {

class Scanner {
  public:
    // token_limit: the most characters a number may have (digits of an
    // integer, leading zeros included; characters of a real). Longer ones
    // are refused rather than cut, so an endless source of digits ends.
    Scanner(FILE *stream, std::size_t token_limit);
    ~Scanner();
    Scanner(const Scanner &) = delete;
    Scanner &operator=(const Scanner &) = delete;

    // count raw bytes, nothing skipped; false when the stream ends first
    // (out then holds what there was, the rest unchanged).
    bool read_bytes(char *out, std::size_t count);

    // White space of the C locale: blank, tab, line feed, vertical tab, form
    // feed, carriage return (the last five are '\t' to '\r').
    void skip_space() {
        for (;;) {
            for (; position_ < end_; ++position_) {
                const char c = buffer_[position_];
                if (c != ' ' && (c < '\t' || c > '\r')) return;
            }
            if (!refill()) return;
        }
    }

    // The character c right here, nothing skipped before it.
    bool match(char c);

    // After white space, an optional sign and decimal digits. False when
    // there is no digit or more digits than the token limit; the magnitude
    // saturates beyond 2^40, above any count or value the files hold.
    bool read_magnitude(bool *negative, uint64_t *magnitude);

    // An unsigned number as "%u" reads it: magnitude within 32 bits, a minus
    // sign negating it modulo 2^32.
    bool read_unsigned(uint32_t *out);

    // A signed number within [low, high].
    bool read_integer(int64_t low, int64_t high, int64_t *out);

    // How much of the text after white space is taken for a real:
    // - kRealCharacters: the run of characters that can belong to a real
    //   (digits, letters, signs, the point, "(...)" after "nan");
    // - kUntilBlank: the run of characters up to the next white space.
    // In both the real is the longest prefix of the run that strtod accepts,
    // and the rest of the run is read next. A run beyond the token limit is
    // refused.
    enum class RealRun { kRealCharacters, kUntilBlank };
    bool read_real(RealRun run, double *out);
    bool read_real(RealRun run, float *out);

    // True when the stream is known to end before `needed` more bytes.
    // Streams that cannot seek are never known to.
    bool certainly_shorter(uint64_t needed);

  private:
    static constexpr std::size_t kBufferSize = 12288;

    int peek() { return position_ < end_ || refill() ? static_cast<unsigned char>(buffer_[position_]) : EOF; }
    // The character `ahead` places after the current one, reading as needed;
    // ahead stays below the token limit plus two.
    int peek_at(std::size_t ahead);
    bool refill();
    std::size_t run_length(RealRun run, bool *too_long);
    std::size_t nan_payload_length(std::size_t length, bool *too_long);
    template <typename T>
    bool read_real_of(RealRun run, T *out);

    FILE *stream_;
    std::size_t token_limit_;
    bool seekable_;
    std::size_t position_ = 0;
    std::size_t end_ = 0;
    char buffer_[kBufferSize];
};

}  // namespace pelk::files
