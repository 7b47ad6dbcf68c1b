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

// The exactly representable powers of ten, for the quick conversion below.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Long doubles of 64 significant bits hold 10^n exactly up to n = 27.
constexpr bool kWideLongDouble = std::numeric_limits<long double>::digits >= 64;
constexpr int kMaxWidePower = 27;

constexpr auto kWidePowersOfTen = [] {
    struct Table {
        long double of[kMaxWidePower + 1];
    } table{};
    long double p = 1.0L;
    for (int n = 0; n <= kMaxWidePower; ++n, p *= 10.0L) table.of[n] = p;  // exact: 5^27 fits 64 bits
    return table;
}();

long double wide_power_of_ten(int n) { return kWidePowersOfTen.of[n]; }

// The digits of a plain decimal number: at most 19 leading significant
// digits in high, the next ones (at most 19 more) in low.
struct Decimal {
    uint64_t high = 0;
    uint64_t low = 0;
    int low_digits = 0;
    int exponent = 0;  // power of ten of the last digit taken
};

// Reads [digits][.digits][e[sign]digits] as strtod would take it; the length
// taken, or 0 when there is no digit or more than 38 significant ones.
std::size_t read_decimal(const char *first, const char *last, Decimal *d) {
    const char *p = first;
    while (p != last && is_digit(*p)) ++p;
    const char *whole_end = p;
    const char *fraction = p;
    if (p != last && *p == '.') {
        fraction = ++p;
        while (p != last && is_digit(*p)) ++p;
    }
    const char *fraction_end = p;
    if (whole_end == first && fraction_end == fraction) return 0;
    d->exponent = -static_cast<int>(fraction_end - fraction);

    int significant = 0;
    auto take = [&](const char *from, const char *to) {
        for (const char *c = from; c != to; ++c) {
            const auto digit = static_cast<uint64_t>(*c - '0');
            if (significant == 0 && digit == 0) continue;  // leading zeros
            if (significant < 19) {
                d->high = d->high * 10 + digit;
            } else if (significant < 38) {
                d->low = d->low * 10 + digit;
                ++d->low_digits;
            } else {
                return false;
            }
            ++significant;
        }
        return true;
    };
    if (!take(first, whole_end) || !take(fraction, fraction_end)) return 0;

    // An exponent mark without digits is not taken ("1e" is 1), as strtod
    // does not take it.
    if (p != last && (*p == 'e' || *p == 'E')) {
        const char *q = p + 1;
        bool negative = false;
        if (q != last && (*q == '+' || *q == '-')) negative = *q++ == '-';
        if (q != last && is_digit(*q)) {
            int written = 0;
            for (; q != last && is_digit(*q); ++q) {
                if (written > 100000) return 0;
                written = written * 10 + (*q - '0');
            }
            d->exponent += negative ? -written : written;
            p = q;
        }
    }
    return static_cast<std::size_t>(p - first);
}

// The correctly rounded double of a plain decimal, when it can be had
// quickly and for certain; false leaves the text to the general conversion.
// - Digits within 53 bits and an exact power of ten: one product or quotient
//   of two exact doubles, which IEEE arithmetic rounds correctly.
// - Up to 38 digits and a power within 10^27 (the 21 digits of the network
//   file's "%.20e"): three long double operations, each off by at most half
//   a unit of 64 bits; the result is kept only when it lies farther from the
//   nearest halfway point between two doubles than that error can reach,
//   so that the exact value rounds to the same double.
bool quick_double(const Decimal &d, double *value) {
    if (d.high == 0) {
        *value = 0.0;
        return true;
    }
    if (d.low_digits == 0 && d.high <= (uint64_t{1} << 53) && d.exponent >= -22 && d.exponent <= 22) {
        const auto digits = static_cast<double>(d.high);
        *value = d.exponent >= 0 ? digits * kPowersOfTen[d.exponent] : digits / kPowersOfTen[-d.exponent];
        return true;
    }
    if constexpr (kWideLongDouble) {
        const int exponent = d.exponent;
        if (exponent < -kMaxWidePower || exponent > kMaxWidePower) return false;
        long double r = static_cast<long double>(d.high);
        if (d.low_digits > 0) r = r * wide_power_of_ten(d.low_digits) + static_cast<long double>(d.low);
        const long double power = wide_power_of_ten(exponent < 0 ? -exponent : exponent);
        r = exponent < 0 ? r / power : r * power;
        if (!(r > 0x1p-1000L && r < 0x1p1000L)) return false;
        const double rounded = static_cast<double>(r);
        // The halfway points on either side of the double r rounded to.
        // rounded is positive and normal: its neighbours are one unit of its
        // bits away.
        uint64_t bits;
        std::memcpy(&bits, &rounded, sizeof bits);
        double neighbours[2];
        const uint64_t neighbour_bits[2] = {bits - 1, bits + 1};
        std::memcpy(neighbours, neighbour_bits, sizeof neighbours);
        const long double below = (static_cast<long double>(rounded) + neighbours[0]) / 2;
        const long double above = (static_cast<long double>(rounded) + neighbours[1]) / 2;
        const long double margin = r * (4 * std::numeric_limits<long double>::epsilon());
        if (r - below <= margin || above - r <= margin) return false;
        *value = rounded;
        return true;
    }
    return false;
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
    double quick = 0.0;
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
    } else if (Decimal d; std::is_same_v<T, double> && (end = p + read_decimal(p, last, &d)) != p &&
                          quick_double(d, &quick)) {
        magnitude = static_cast<T>(quick);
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
