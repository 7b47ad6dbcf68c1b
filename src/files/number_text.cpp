#include "files/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <type_traits>

namespace pelk::files {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the number text [first, last) (no sign) that from_chars found out
// of range is far above 1 (an overflow) rather than far below (an
// underflow): the place of its first nonzero digit plus its exponent.
// Out-of-range numbers are hundreds of orders away from 1, so saturated
// exponents still tell the two apart.
bool is_overflow(const char *first, const char *last, bool hex) {
    const char exponent_mark = hex ? 'p' : 'e';
    int64_t place = 0;  // digits of the whole part from the first nonzero one
    bool seen_point = false;
    bool seen_nonzero = false;
    const char *p = first;
    for (; p != last && lower(*p) != exponent_mark; ++p) {
        if (*p == '.') {
            seen_point = true;
            continue;
        }
        const bool zero = *p == '0';
        if (!seen_point) {
            if (seen_nonzero || !zero) ++place;
        } else if (!seen_nonzero) {
            --place;
        }
        if (!zero) seen_nonzero = true;
    }
    int64_t exponent = 0;
    if (p != last) {
        ++p;
        bool negative = false;
        if (p != last && (*p == '+' || *p == '-')) negative = *p++ == '-';
        for (; p != last && is_digit(*p); ++p)
            if (exponent < (int64_t{1} << 40)) exponent = exponent * 10 + (*p - '0');
        if (negative) exponent = -exponent;
    }
    return (hex ? 4 * place : place) + exponent > 0;
}

// glibc's reading of "nan(n)": n as strtoull reads it with base 0, when
// that takes all of n, becomes the payload of the quiet NaN.
template <typename T>
T nan_with_payload(const char *first, const char *last) {
    T nan = std::numeric_limits<T>::quiet_NaN();
    int base = 10;
    if (last - first >= 2 && first[0] == '0' && lower(first[1]) == 'x') {
        base = 16;
        first += 2;
    } else if (last - first >= 1 && first[0] == '0') {
        base = 8;
    }
    if (first == last) return nan;
    uint64_t payload = 0;
    for (const char *p = first; p != last; ++p) {
        const char c = lower(*p);
        const int digit = is_digit(c) ? c - '0' : c >= 'a' && c <= 'z' ? c - 'a' + 10 : 99;
        if (digit >= base) return nan;  // not a number of that base throughout
        const auto b = static_cast<uint64_t>(base);
        payload = payload > (UINT64_MAX - static_cast<uint64_t>(digit)) / b ? UINT64_MAX
                                                                          : payload * b + static_cast<uint64_t>(digit);
    }
    using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
    constexpr int kFractionBits = std::numeric_limits<T>::digits - 1;
    const Bits quiet_bit = Bits{1} << (kFractionBits - 1);
    const Bits payload_bits = static_cast<Bits>(payload) & (quiet_bit - 1);
    if (payload_bits == 0) return nan;
    Bits bits;
    std::memcpy(&bits, &nan, sizeof bits);
    bits |= payload_bits;
    std::memcpy(&nan, &bits, sizeof bits);
    return nan;
}

// The length of "nan(n)" at p (n of digits, letters and underscores) after
// the three letters, or 0 without its closing parenthesis.
std::size_t nan_parenthesis_length(const char *p, const char *last) {
    if (p == last || *p != '(') return 0;
    const char *q = p + 1;
    while (q != last && (is_digit(*q) || is_letter(*q) || *q == '_')) ++q;
    if (q == last || *q != ')') return 0;
    return static_cast<std::size_t>(q + 1 - p);
}

template <typename T>
std::size_t parse(const char *first, const char *last, T *value) {
    const char *p = first;
    bool negative = false;
    if (p != last && (*p == '+' || *p == '-')) negative = *p++ == '-';
    // from_chars takes a minus sign of its own, which strtod does not take
    // after another sign.
    if (p == last || *p == '+' || *p == '-') return 0;

    T magnitude{};
    const char *end = nullptr;
    if (last - p >= 2 && p[0] == '0' && lower(p[1]) == 'x') {
        // Hexadecimal: from_chars wants it without its prefix; a prefix
        // without a digit after it leaves the zero alone.
        const char *digits = p + 2;
        const bool has_digit = digits != last && (is_hex_digit(*digits) ||
                                                  (*digits == '.' && digits + 1 != last && is_hex_digit(digits[1])));
        if (!has_digit) {
            magnitude = 0;
            end = p + 1;
        } else {
            const auto result = std::from_chars(digits, last, magnitude, std::chars_format::hex);
            end = result.ptr;
            if (result.ec == std::errc::result_out_of_range)
                magnitude = is_overflow(digits, end, true) ? std::numeric_limits<T>::infinity() : T{0};
        }
    } else {
        const auto result = std::from_chars(p, last, magnitude, std::chars_format::general);
        if (result.ec == std::errc::invalid_argument) return 0;
        end = result.ptr;
        if (result.ec == std::errc::result_out_of_range)
            magnitude = is_overflow(p, end, false) ? std::numeric_limits<T>::infinity() : T{0};
        if (std::isnan(magnitude) && end - p == 3) {
            const std::size_t extra = nan_parenthesis_length(end, last);
            if (extra > 0) {
                magnitude = nan_with_payload<T>(end + 1, end + extra - 1);
                end += extra;
            }
        } else if (std::isnan(magnitude) && end - p > 3) {
            // from_chars took "nan(...)" itself: its payload as glibc gives it.
            magnitude = nan_with_payload<T>(p + 4, end - 1);
        }
    }
    *value = negative ? -magnitude : magnitude;
    return static_cast<std::size_t>(end - first);
}

template <typename T>
bool same_bits(T a, T b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Whether text reads back to exactly x; NaN is taken as kept whatever its
// payload, which the printed forms never carry.
template <typename T>
bool reads_back(const char *text, std::size_t length, T x) {
    T back{};
    if (parse(text, text + length, &back) != length) return false;
    return std::isnan(x) ? std::isnan(back) : same_bits(back, x);
}

std::size_t finish(char *out, std::to_chars_result result) { return static_cast<std::size_t>(result.ptr - out); }

}  // namespace

std::size_t parse_real(const char *first, const char *last, double *value) { return parse(first, last, value); }
std::size_t parse_real(const char *first, const char *last, float *value) { return parse(first, last, value); }

std::size_t format_six_decimals(char *out, double x) {
    return finish(out, std::to_chars(out, out + kNumberTextSize, x, std::chars_format::fixed, 6));
}

std::size_t format_twenty_digit_exponent(char *out, double x) {
    return finish(out, std::to_chars(out, out + kNumberTextSize, x, std::chars_format::scientific, 20));
}

std::size_t format_integer(char *out, uint32_t magnitude, bool negative) {
    char digits[10];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::size_t length = 0;
    if (negative) out[length++] = '-';
    while (count > 0) out[length++] = digits[--count];
    return length;
}

std::size_t format_shortest(char *out, double x) { return finish(out, std::to_chars(out, out + kNumberTextSize, x)); }
std::size_t format_shortest(char *out, float x) { return finish(out, std::to_chars(out, out + kNumberTextSize, x)); }

std::size_t format_data_value(char *out, double x) {
    // The whole-number form covers every value that rounds to one at six
    // decimals; it is kept only for the values it spells exactly.
    const double n = std::floor(x + 0.5);
    const double m = std::floor(x * 1000000.0 + 0.5);
    std::size_t length;
    if (m == n * 1000000.0 && n >= -2147483648.0 && n <= 2147483647.0)
        length = format_integer(out, static_cast<uint32_t>(std::fabs(n)), n < 0);
    else
        length = format_six_decimals(out, x);
    if (reads_back(out, length, x)) return length;
    return format_shortest(out, x);
}

std::size_t format_rate(char *out, float x) {
    const std::size_t length = format_six_decimals(out, static_cast<double>(x));
    if (reads_back(out, length, x)) return length;
    return format_shortest(out, x);
}

}  // namespace pelk::files
