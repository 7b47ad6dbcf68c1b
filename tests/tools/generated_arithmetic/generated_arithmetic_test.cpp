// The exporter's generated fixed-point arithmetic against the library's own
// definitions: the C text of the product and of the stepwise sigmoid is
// compiled with the system's C compiler, run over a table of edge operands,
// and must give pelk::fixed_multiply's and pelk::execution::stepwise_value's
// bits for every one. (The whole generated program is checked against
// pelk-fixed run in tests/tools/export_test.cpp; this covers the operands no
// trained network reaches.)

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/value.hpp"
#include "execution/activation.hpp"
#include "execution/stepwise.hpp"
#include "export_c_arithmetic.hpp"

namespace fs = std::filesystem;

namespace {

// Writes a C program as a string for each test, runs it and compares the numbers it prints with
// the library's. Only its position ties a printed number to its operands, so the loops that write
// the program and the loops that check its output must walk the same lists in the same order. Both
// tests skip themselves when there is no working cc.
static_assert(pelk::kFixed, "the generated arithmetic is checked against the fixed-point library");

bool have_compiler() { return std::system("cc --version >/dev/null 2>&1") == 0; }

// Writes `source` as a C file in a folder of its own, compiles it as the
// exporter's code promises to compile and runs it; gives its standard output
// as one number per line, or fails the test.
std::vector<int64_t> compile_and_run(const std::string &name, const std::string &source) {
    const fs::path folder = fs::path(PELK_TEST_TMP_DIR) / name;
    // An out.txt left by an earlier run would otherwise be read as this run's result when the
    // build fails.
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes
    // check.c before cc reads it.
    std::ofstream(folder / "check.c") << source;
    // Each && stops the chain at the first failure, so the program runs only if it compiled
    // without a single warning.
    const std::string build = "cd '" + folder.string() +
                              "' && cc -std=c99 -Wall -Wextra -pedantic -Werror -ffp-contract=off -O2 -o check "
                              "check.c 2> cc.log && ./check > out.txt";
    // EXPECT and not ASSERT, which needs a function that returns void. After a failed build
    // out.txt is missing, and the caller gets an empty list.
    EXPECT_EQ(std::system(build.c_str()), 0) << "see " << (folder / "cc.log");
    std::vector<int64_t> numbers;
    std::ifstream out(folder / "out.txt");
    for (long long x; out >> x;) numbers.push_back(x);
    return numbers;
}

constexpr int32_t kOperands[] = {0,          1,         -1,        2,         -2,          3,
                                 255,        256,       -256,      32767,     -32768,      65536,
                                 -65536,     12345678,  -87654321, 0x40000000, -0x40000000, INT32_MAX,
                                 INT32_MAX - 1, INT32_MIN, INT32_MIN + 1};
// The values must differ, since each becomes part of a C function name (8 gives p8_product). With
// 21 operands they make 10 * 21 * 21 = 4410 printed lines.
constexpr uint32_t kDecimalPoints[] = {0, 1, 7, 8, 13, 15, 16, 24, 29, pelk::kMaxDecimalPoint};

TEST(GeneratedArithmetic, FixedProductGivesTheLibrarysBitsForEdgeOperands) {
    if (!have_compiler()) GTEST_SKIP() << "no C compiler 'cc'";
    std::string source = "#include <stdint.h>\n#include <stdio.h>\n";
    for (uint32_t d : kDecimalPoints) source += tool::fixed_product_c("p" + std::to_string(d), d);
    source += "\nstatic const int32_t operands[] = {";
    // LL gives the digits of INT32_MIN, 2147483648 before the minus is applied, a type that holds
    // them; the cast returns to 32 bits.
    for (int32_t a : kOperands) source += "(int32_t)" + std::to_string(static_cast<int64_t>(a)) + "LL, ";
    source += "};\n\nint main(void)\n{\n    size_t i, j;\n";
    for (uint32_t d : kDecimalPoints)
        source += "    for (i = 0; i < sizeof operands / sizeof operands[0]; ++i)\n"
                  "        for (j = 0; j < sizeof operands / sizeof operands[0]; ++j)\n"
                  "            printf(\"%lu\\n\", (unsigned long)p" +
                  std::to_string(d) + "_product(operands[i], operands[j]));\n";
    source += "    return 0;\n}\n";

    const std::vector<int64_t> got = compile_and_run("generated_product", source);
    size_t at = 0;
    for (uint32_t d : kDecimalPoints)
        for (int32_t a : kOperands)
            for (int32_t b : kOperands) {
                // Ends the test at the first missing number instead of reading past the end of
                // got.
                ASSERT_LT(at, got.size());
                // The program prints products as unsigned, so a library result of -1 is expected
                // as 4294967295.
                const auto expected = static_cast<uint32_t>(pelk::fixed_multiply(a, b, d));
                EXPECT_EQ(got[at++], static_cast<int64_t>(expected)) << a << " * " << b << " >> " << d;
            }
    EXPECT_EQ(at, got.size());
}

// One table under test: setting holds the breakpoints in values and their outputs in results;
// lower and upper are handed to the library's function and the generated one alike.
struct Table {
    pelk::execution::ActivationSetting setting;
    int32_t lower;
    int32_t upper;
};

// Tables the fixed-point library builds, from ordinary to degenerate: every
// multiplier size, gentle and steep, zero and negative steepness.
std::vector<Table> edge_tables() {
    std::vector<Table> tables;
    for (uint32_t function : {PELK_SIGMOID_STEPWISE, PELK_SIGMOID_SYMMETRIC_STEPWISE})
        for (uint32_t d : {0u, 1u, 8u, 15u, 24u, pelk::kMaxDecimalPoint}) {
            const double m = static_cast<double>(uint32_t{1} << d);
            // Steepness is scaled by the multiplier: for d = 8, m is 256 and the list is 128, 1,
            // 1024, 0 and -128, which stand for 0.5, 1/256, 4, 0 and -0.5.
            for (double steepness : {m / 2, 1.0, 4 * m, 0.0, -m / 2}) {
                Table t{};
                t.setting.function = function;
                t.setting.steepness = pelk::truncate_to_int32(steepness);
                pelk::execution::build_fixed_stepwise_table(function, steepness, uint32_t{1} << d,
                                                            t.setting.results, t.setting.values);
                // This is 1.0 in fixed point: for d = 8 the limits are 0 and 256, or -256 and 256
                // for the symmetric function.
                t.upper = static_cast<int32_t>(uint32_t{1} << d);
                t.lower = function == PELK_SIGMOID_STEPWISE ? 0 : -t.upper;
                tables.push_back(t);
            }
        }
    return tables;
}

// Around every breakpoint and at the ends of the range.
std::vector<int32_t> edge_sums(const Table &t) {
    std::vector<int32_t> sums = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
    for (int32_t x : t.setting.values)
        for (int64_t delta : {-2, -1, 0, 1, 2}) {
            // Added in 64 bits, so that INT32_MAX + 1 becomes 2147483648 and is dropped below
            // instead of overflowing.
            const int64_t s = x + delta;
            if (s >= INT32_MIN && s <= INT32_MAX) sums.push_back(static_cast<int32_t>(s));
        }
    return sums;
}

// n must be at least 1, because C99 has no empty initializer list; the comma after the last
// element is allowed.
std::string c_array(const int32_t *v, size_t n) {
    std::string text = "{";
    for (size_t i = 0; i < n; ++i) text += "(int32_t)" + std::to_string(static_cast<int64_t>(v[i])) + "LL, ";
    return text + "}";
}

TEST(GeneratedArithmetic, FixedStepwiseGivesTheLibrarysValuesForEdgeSums) {
    if (!have_compiler()) GTEST_SKIP() << "no C compiler 'cc'";
    const std::vector<Table> tables = edge_tables();
    std::string source = "#include <stdint.h>\n#include <stdio.h>\n" + tool::stepwise_c("t", true);
    source += "\nint main(void)\n{\n";
    for (size_t i = 0; i < tables.size(); ++i) {
        const Table &t = tables[i];
        const std::vector<int32_t> sums = edge_sums(t);
        const std::string n = std::to_string(i);
        // Each table gets a block of its own, so the names x, y, s and k can be used again for the
        // next one.
        source += "    {\n        static const int32_t x[6] = " + c_array(t.setting.values, 6) +
                  ";\n        static const int32_t y[6] = " + c_array(t.setting.results, 6) +
                  ";\n        static const int32_t s[] = " + c_array(sums.data(), sums.size()) +
                  ";\n        size_t k;\n        for (k = 0; k < sizeof s / sizeof s[0]; ++k)\n"
                  "            printf(\"%ld\\n\", (long)t_stepwise(x, y, (int32_t)" +
                  std::to_string(t.lower) + "LL, (int32_t)" + std::to_string(t.upper) + "LL, s[k]));\n    }\n";
    }
    source += "    return 0;\n}\n";

    const std::vector<int64_t> got = compile_and_run("generated_stepwise", source);
    size_t at = 0;
    // edge_sums gives the same list here as when the program was written, repeated sums included,
    // so got[at] belongs to this sum.
    for (const Table &t : tables)
        for (int32_t sum : edge_sums(t)) {
            ASSERT_LT(at, got.size());
            const int32_t expected = pelk::execution::stepwise_value(t.setting, t.lower, t.upper, sum);
            EXPECT_EQ(got[at++], expected) << "function " << t.setting.function << ", steepness "
                                           << t.setting.steepness << ", upper " << t.upper << ", sum " << sum;
        }
    EXPECT_EQ(at, got.size());
}

}  // namespace
