// Numbers as text, by the rules of the C locale whatever the process locale
// is: the readers parse reals as the C library's strtod and strtof do there,
// the writers print them as its printf does there, and a value that a fixed
// number of decimals would change is written in the shortest form that reads
// back to the same bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelk::files {

// Room for any text the formatting functions below produce: "%f" of the
// largest double has 309 digits before its point.
inline constexpr std::size_t kNumberTextSize = 400;

// The longest prefix of [first, last) that strtod (strtof for float) of the C
// locale accepts: *value gets the number and the length of the prefix is
// returned, 0 when there is none. Out-of-range magnitudes give an infinity or
// zero as strtod gives them; "nan(n)" carries its payload as glibc's does.
std::size_t parse_real(const char *first, const char *last, double *value);
std::size_t parse_real(const char *first, const char *last, float *value);

// printf's "%f" (six decimals) and "%.20e" of x; the length written to out,
// which holds kNumberTextSize characters.
std::size_t format_six_decimals(char *out, double x);
std::size_t format_twenty_digit_exponent(char *out, double x);

// A magnitude in decimal digits, after a minus sign when negative, as "%u"
// and "%d" print it; out holds 16 characters. (The standard library's integer
// conversions are templates whose copies a shared library would export.)
std::size_t format_integer(char *out, uint32_t magnitude, bool negative);

// The shortest text that parse_real reads back to x exactly.
std::size_t format_shortest(char *out, double x);
std::size_t format_shortest(char *out, float x);

// A value of a floating training data file: the whole number when x is one,
// "%f" when its six decimals read back to x (and for NaN, whose payload no
// text keeps), else the shortest exact form.
std::size_t format_data_value(char *out, double x);

// A rate of the network header, a float: "%f" when its six decimals read
// back to the same float (and for NaN), else the shortest exact form.
std::size_t format_rate(char *out, float x);

}  // namespace pelk::files
