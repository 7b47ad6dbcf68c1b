// Numbers as the files spell them: the conversions read every text as the C
// library's strtod and strtof read it in the C locale, and the writers' forms
// read back to the very bits they were written from.
#include "files/number_text.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

using pelk::files::kNumberTextSize;

template <typename T>
bool same_bits(T a, T b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// What strtod (strtof) of the C locale, the process's locale in the tests,
// takes of text and what it gives.
template <typename T>
std::size_t c_library_reads(const std::string &text, T *value) {
    char *end = nullptr;
    if constexpr (sizeof(T) == sizeof(double))
        *value = std::strtod(text.c_str(), &end);
    else
        *value = std::strtof(text.c_str(), &end);
    return static_cast<std::size_t>(end - text.c_str());
}

template <typename T>
void expect_read_as_the_c_library_reads(const std::string &text) {
    T expected{};
    const std::size_t expected_length = c_library_reads(text, &expected);
    T actual{};
    const std::size_t length = pelk::files::parse_real(text.data(), text.data() + text.size(), &actual);
    EXPECT_EQ(length, expected_length) << "\"" << text << "\"";
    if (length == expected_length && length > 0) EXPECT_TRUE(same_bits(actual, expected)) << "\"" << text << "\"";
}

double random_double(std::mt19937_64 &random) {
    uint64_t bits = random();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

}  // namespace

TEST(NumberText, SpellingsReadAsStrtodReadsThemInTheCLocale) {
    const std::vector<std::string> spellings = {
        "0", "-0", "+0", "1", "-1", "+1.5", "1.", ".5", ".", "-.", "+-1", "--1", "- 1", "1e", "1e+", "1e-3",
        "2.5E+2", "1.5.25", "0.750000", "3.14159265358979323846264338327950288", "1e308", "1e309", "-1e400",
        "1e-320", "4e-324", "2e-324", "2.4703282292062328e-324", "1e-99999999999999999999", "0e99999999",
        "9007199254740993", "9007199254740992.5", "123456789012345678901234567890", "0.1e23", "1e22", "1e23",
        "0x1p3", "-0X1.8P1", "0x", "0xg", "0x.8", "0x.p1", "0x-1", "0x1p", "0x1p-1075", "0x1p1024",
        "inf", "-INF", "infinity", "InFiNiTy", "infinit", "nan", "-nan", "NaN(", "nan()", "nan(123)",
        "nan(0x10)", "nan(08)", "nan(abc_1)", "nan(99999999999999999999999)", "-nan(7)", "nanx", "in", "e5",
        "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308",
        "2.2250738585072011e-308", "2.2250738585072014e-308", "-9.97497558593750111022e-02",
        "5.00000000000000000000e-01", "7.00000000000000000000e+00", "1.5)", "1,5", "0.5x",
    };
    for (const std::string &text : spellings) {
        expect_read_as_the_c_library_reads<double>(text);
        expect_read_as_the_c_library_reads<float>(text);
    }

    // Strings of the characters a number may hold, in random order (white
    // space, which strtod skips first, the readers skip before).
    std::mt19937_64 random(11);
    const std::string alphabet = "0123456789012345678901234567890123456789..eE+-xXpPabcfinINtyAN()_";
    for (int n = 0; n < 20000; ++n) {
        std::string text;
        const std::size_t length = 1 + random() % 12;
        for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
        expect_read_as_the_c_library_reads<double>(text);
        expect_read_as_the_c_library_reads<float>(text);
    }
}

TEST(NumberText, PrintedRealsReadBackBitForBit) {
    // The forms the network writer prints ("%.20e", "%.17g") and random
    // digit strings near the limits of the quick conversions.
    std::mt19937_64 random(5);
    for (int n = 0; n < 200000; ++n) {
        const double x = random_double(random);
        if (std::isnan(x)) continue;
        char text[64];
        std::snprintf(text, sizeof text, n % 2 == 0 ? "%.20e" : "%.17g", x);
        expect_read_as_the_c_library_reads<double>(text);
        std::snprintf(text, sizeof text, "%.*e", static_cast<int>(random() % 40), std::ldexp(1.0, static_cast<int>(random() % 200) - 100) * (1.0 + static_cast<double>(random() % 1000) / 999));
        expect_read_as_the_c_library_reads<double>(text);
        std::snprintf(text, sizeof text, "%llu.%llue%d", static_cast<unsigned long long>(random() % 100000000000ull),
                      static_cast<unsigned long long>(random()), static_cast<int>(random() % 80) - 40);
        expect_read_as_the_c_library_reads<double>(text);
    }
}

TEST(NumberText, WritersFormsMatchPrintfAndLoseNothing) {
    std::mt19937_64 random(3);
    std::vector<double> values = {0.0, -0.0, 1e-7, 1.5e-9, 3.141592653589793, 0.75, -2.5, 1e300, -1e-300,
                                  std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                  2147483647.0, -2147483648.0, 2147483648.0, 0.9999996, 2.0000001};
    for (int n = 0; n < 100000; ++n) values.push_back(random_double(random));
    for (int n = 0; n < 20000; ++n) values.push_back(static_cast<double>(static_cast<int>(random() % 2000001) - 1000000) / 1e6);
    char text[kNumberTextSize];
    char printed[kNumberTextSize];
    for (double x : values) {
        // "%f" and "%.20e" byte for byte.
        std::snprintf(printed, sizeof printed, "%f", x);
        ASSERT_EQ(std::string(text, pelk::files::format_six_decimals(text, x)), printed);
        std::snprintf(printed, sizeof printed, "%.20e", x);
        ASSERT_EQ(std::string(text, pelk::files::format_twenty_digit_exponent(text, x)), printed);

        // A data value reads back exactly, and keeps the bytes it had before
        // whenever those were exact.
        const std::string value(text, pelk::files::format_data_value(text, x));
        double back = 0;
        ASSERT_EQ(pelk::files::parse_real(value.data(), value.data() + value.size(), &back), value.size()) << value;
        if (std::isnan(x))
            EXPECT_TRUE(std::isnan(back));
        else
            ASSERT_TRUE(same_bits(back, x)) << value;
        const double whole = std::floor(x + 0.5);
        // What the writer printed before: the whole number to six decimals,
        // else "%f".
        std::string before;
        if (std::floor(x * 1000000.0 + 0.5) == whole * 1000000.0 && whole >= -2147483648.0 && whole <= 2147483647.0) {
            before = std::to_string(static_cast<int>(whole));
        } else {
            std::snprintf(printed, sizeof printed, "%f", x);
            before = printed;
        }
        const double before_back = std::strtod(before.c_str(), nullptr);
        if (std::isnan(x) || same_bits(before_back, x)) EXPECT_EQ(value, before);

        // A rate, as a float.
        const auto rate = static_cast<float>(x);
        const std::string rate_text(text, pelk::files::format_rate(text, rate));
        float rate_back = 0;
        ASSERT_EQ(pelk::files::parse_real(rate_text.data(), rate_text.data() + rate_text.size(), &rate_back),
                  rate_text.size());
        if (!std::isnan(rate)) ASSERT_TRUE(same_bits(rate_back, rate)) << rate_text;
    }
    EXPECT_EQ(std::string(text, pelk::files::format_rate(text, 0.7f)), "0.700000");
    EXPECT_EQ(std::string(text, pelk::files::format_rate(text, 0.9999999f)), "0.9999999");
    EXPECT_EQ(std::string(text, pelk::files::format_data_value(text, -std::nan(""))), "-nan");
}
