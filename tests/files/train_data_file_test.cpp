// Training data file: reading, writing, release.
#include <sys/resource.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "files/train_data_file.hpp"
#include "files/train_data_record.hpp"
#include "common/allocation.hpp"
#include "support/test_support.hpp"

namespace {

using pelk_testing::DataPtr;

// A stream holding text, as pelk_read_train sees a file.
FILE *stream_of(const std::string &text) {
    // The stream is opened for update in binary mode, so "\r\n" in a test text arrives unchanged.
    // The rewind puts the position back at the start, and C requires such a call between writing
    // and reading on one stream.
    FILE *stream = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), stream);
    std::rewind(stream);
    return stream;
}

// One read's outcome. data owns the set and is null when the text was refused; the tests expect
// errors to be empty whenever data is set.
struct ReadResult {
    DataPtr data;
    std::string errors;  // what went to standard error
};

// Reads text under the short name "t.data" (so messages are never cut).
ReadResult read_text(const std::string &text) {
    FILE *stream = stream_of(text);
    ReadResult result;
    // The read runs inside the capture so that its message lands in errors. The set leaves the
    // lambda through result, which is captured by reference.
    result.errors = pelk_testing::capture_stderr([&] { result.data.reset(pelk::files::read_train(stream, "t.data")); });
    std::fclose(stream);
    return result;
}

// The whole line with its newline, so comparing for equality also shows that nothing else was
// printed.
std::string read_error_line(int line) {
    return "PELK Error 10: Error reading info from train data file \"t.data\", line: " + std::to_string(line) +
           ".\n";
}

// Flattens a set in file order, the inputs of a pair and then its outputs. Widening to double lets
// the integer and the floating builds share one list of expected values.
std::vector<double> values_of(const pelk_train_data *data) {
    std::vector<double> values;
    for (uint32_t i = 0; i < data->num_data; ++i) {
        for (uint32_t k = 0; k < data->num_input; ++k) values.push_back(static_cast<double>(data->inputs[i][k]));
        for (uint32_t k = 0; k < data->num_output; ++k) values.push_back(static_cast<double>(data->outputs[i][k]));
    }
    return values;
}

// Every vector points into the two blocks, pair after pair.
void expect_block_layout(const pelk_train_data *data) {
    // With two inputs, pair 3 must start 6 values after pair 0. The product is taken in size_t so
    // that it cannot wrap at 32 bits. A set without pairs skips the loop, so inputs[0] is not
    // read.
    for (uint32_t i = 0; i < data->num_data; ++i) {
        EXPECT_EQ(data->inputs[i], data->inputs[0] + static_cast<std::size_t>(i) * data->num_input);
        EXPECT_EQ(data->outputs[i], data->outputs[0] + static_cast<std::size_t>(i) * data->num_output);
    }
}

// A set of one pair holding the given input values and no outputs.
DataPtr one_pair(const std::vector<pelk_value> &inputs) {
    // Having no outputs, such a set is saved with an empty outputs row, which is why the expected
    // texts built on it end in two newlines.
    DataPtr data(pelk::files::new_train_data(1, static_cast<uint32_t>(inputs.size()), 0));
    for (std::size_t k = 0; k < inputs.size(); ++k) data->inputs[0][k] = inputs[k];
    return data;
}

// Saves and returns the file's text; decimal_point counts only with to_fixed. The set must not
// already hold an error, because a successful save does not clear an older code and the check
// below would fail on it.
std::string saved(pelk_train_data *data, bool to_fixed, uint32_t decimal_point = 0) {
    const std::string path = pelk_testing::temp_path("saved.data");
    if (to_fixed)
        pelk_save_train_to_fixed(data, path.c_str(), decimal_point);
    else
        pelk_save_train(data, path.c_str());
    EXPECT_EQ(pelk_get_errno(&data->error), PELK_E_NONE);
    return pelk_testing::read_file(path);
}

TEST(TrainDataFile, ReadsTheSmallExampleAndWritesItBack) {
    ReadResult read = read_text("2 2 1\n0 0\n0\n0 1\n1\n");
    ASSERT_NE(read.data, nullptr) << read.errors;
    EXPECT_EQ(read.errors, "");
    const pelk_train_data *data = read.data.get();
    EXPECT_EQ(data->num_data, 2u);
    EXPECT_EQ(data->num_input, 2u);
    EXPECT_EQ(data->num_output, 1u);
    EXPECT_EQ(values_of(data), (std::vector<double>{0, 0, 0, 0, 1, 1}));
    expect_block_layout(data);
    EXPECT_EQ(pelk_get_errno(&read.data->error), PELK_E_NONE);
    EXPECT_EQ(read.data->error.error_text, nullptr);
    EXPECT_EQ(read.data->error.error_log, stderr);

    // The writer puts a blank after each value, so its rows end in " \n" and differ from the text
    // that was read, though the values are the same.
    const std::string golden = "2 2 1\n0 0 \n0 \n0 1 \n1 \n";
    EXPECT_EQ(saved(read.data.get(), false), golden);
    // Eight fractional bits scale by 256, so 1 is written as 256. The fixed-point build writes its
    // stored integers as they are and gives the same text both times.
    EXPECT_EQ(saved(read.data.get(), true, 8), pelk_testing::kFixed ? golden : "2 2 1\n0 0 \n0 \n0 256 \n256 \n");
}

TEST(TrainDataFile, ValuesMayStandAnywhereAfterTheHeader) {
    const std::vector<double> expected{10, -3, 7, 1, 22, 0};
    // Counts may be spread over lines, several rows may share a line, and carriage returns, tabs,
    // vertical tabs and form feeds separate like blanks. The second layout ends right after its
    // last digit, so a final newline is not needed.
    const char *const layouts[] = {
        "2 2 1\n10 -3\n7\n1 22\n0\n",
        "2 2 1\n10 -3 7 1 22 0",
        "2\n2\n1 10\n-3\n\n7 1\t22\n0\n",
        "2 2 1\r\n+10 -3 \r\n7 \r\n1 22 \r\n0 \r\n",
        "  2 2 1\n\f10\v-3 7 1 22 0 trailing words are never read\n",
    };
    for (const char *text : layouts) {
        ReadResult read = read_text(text);
        ASSERT_NE(read.data, nullptr) << text << read.errors;
        EXPECT_EQ(values_of(read.data.get()), expected) << text;
        EXPECT_EQ(read.errors, "") << text;
    }
}

#ifndef PELK_FIXED
TEST(TrainDataFile, FloatingReadsRealsAsStrtodDoes) {
    struct Case {
        const char *values;
        double expected;
    };
    // Exponents, hexadecimal reals and infinities are accepted, and a number too large for a
    // double, such as 1e999, becomes infinity and is not refused.
    const Case cases[] = {
        {"0.25", 0.25},   {"-.5", -0.5},     {"+2.", 2.0}, {"1e3", 1000.0},
        {"1E-2", 0.01},   {"0x1p-2", 0.25},  {"7", 7.0},   {"1e999", HUGE_VAL},
        {"-inf", -HUGE_VAL}, {"INFINITY", HUGE_VAL},
    };
    for (const Case &c : cases) {
        ReadResult read = read_text(std::string("1 1 0\n") + c.values + "\n");
        ASSERT_NE(read.data, nullptr) << c.values << read.errors;
        // Exact comparison is meant: the text "1E-2" and the literal 0.01 must round to the same
        // double.
        EXPECT_EQ(read.data->inputs[0][0], c.expected) << c.values;
    }
    // A NaN is unequal even to itself, so it cannot stand in the table above. The shape 1 0 1 also
    // has no inputs, so the first value read is an output.
    ReadResult nan = read_text("1 0 1\nnan\n");
    ASSERT_NE(nan.data, nullptr);
    EXPECT_TRUE(std::isnan(nan.data->outputs[0][0]));

    // What strtod leaves of a run of characters is where the next value starts.
    ReadResult split = read_text("1 3 0\n1.5.25-4\n");
    ASSERT_NE(split.data, nullptr) << split.errors;
    // The first number ends at the second point, the next at the minus sign, and -4 remains: three
    // values from a run without blanks.
    EXPECT_EQ(values_of(split.data.get()), (std::vector<double>{1.5, 0.25, -4}));

    // Numbers are read from bounded tokens: 4096 characters are the most.
    ReadResult longest = read_text("1 1 0\n" + std::string(4095, '0') + "5\n");
    ASSERT_NE(longest.data, nullptr) << longest.errors;
    EXPECT_EQ(longest.data->inputs[0][0], 5.0);
    EXPECT_EQ(read_text("1 1 0\n" + std::string(4096, '0') + "5\n").errors, read_error_line(2));
}
#endif

TEST(TrainDataFile, RefusesWhatDoesNotReadWithTheLogicalLine) {
    struct Case {
        const char *text;
        int line;  // 0: reads in the floating configuration
        int fixed_line;
    };
    // Counts must be unsigned 32-bit integers, so -1, 2.5 and 4294967296 fail in the header. So do
    // shapes whose total overflows, as 65536 x 65536 is exactly 2^32. The last rows hold values
    // that a double can take but a 32-bit integer cannot, hence their two different line columns.
    const Case cases[] = {
        {"", 1, 1},
        {"2 2\n", 1, 1},
        {"2 2 x\n", 1, 1},
        {"2.5 2 1\n", 1, 1},
        {"-1 1 1\n0\n0\n", 1, 1},
        {"4294967296 1 1\n", 1, 1},
        {"99999999999999999999999 1 1\n", 1, 1},
        // Block sizes beyond 32 bits.
        {"65536 65536 1\n", 1, 1},
        {"4294967295 0 2\n", 1, 1},
        // Pairs without any values: a few bytes must not ask for gigabytes.
        {"1000000000 0 0\n", 1, 1},
        {"2 2 1\n0 x\n", 2, 2},
        {"2 2 1\n0 0\n0\n0 1\nword\n", 5, 5},
        {"2 2 1\n0 0\n0\n0 -\n1\n", 4, 4},
        // Ends after the inputs of its third pair.
        {"3 2 1\n0 0\n0\n0 1\n1\n1 1\n", 7, 7},
        // The integer read stops at the point; the next read fails on it.
        {"1 1 1\n0.5\n1\n", 0, 3},
        {"1 1 1\n2147483648\n0\n", 0, 2},
        {"1 1 1\n-2147483649\n0\n", 0, 2},
        {"1 2 1\n99999999999999999999999999 1\n1\n", 0, 2},
    };
    for (const Case &c : cases) {
        const int line = pelk_testing::kFixed ? c.fixed_line : c.line;
        ReadResult read = read_text(c.text);
        // Zero cannot be a logical line, so it is free to mark a text that must be accepted.
        if (line == 0) {
            EXPECT_NE(read.data, nullptr) << c.text << read.errors;
            continue;
        }
        EXPECT_EQ(read.data, nullptr) << c.text;
        EXPECT_EQ(read.errors, read_error_line(line)) << c.text;
    }
}

TEST(TrainDataFile, FixedPointReadsTheWholeIntegerRange) {
    // This runs in both configurations. Doubles hold both limits exactly, and the -0 that a
    // floating build reads still compares equal to 0.
    ReadResult read = read_text("1 2 1\n-2147483648 2147483647\n-0\n");
    ASSERT_NE(read.data, nullptr) << read.errors;
    EXPECT_EQ(values_of(read.data.get()), (std::vector<double>{-2147483648.0, 2147483647.0, 0}));
}

// Cutting a file anywhere either leaves every value (at least its first
// character) in place, or fails on the first value that is gone, with one
// error line and nothing left allocated.
TEST(TrainDataFile, EveryCutOfAValidFileIsRefusedCleanly) {
    // Integers only, so both builds can read it. The second file adds signs and points, which
    // bring cuts that leave a bare "-", "+" or "." behind.
    std::vector<std::string> files = {"3 2 1\n10 0 \n7 \n1 22 \n0 \n5 5 \n100 \n"};
    if (!pelk_testing::kFixed) files.push_back("2 1 2\n0.25 \n-1.5 +3 \n-0.125 \n42 .5\n");
    for (const std::string &file : files) {
        // Where each token starts and ends; the three counts are single digits.
        const auto blank_at = [&](std::size_t p) {
            // Positions past the end count as blank, so a token that touches the end of the text
            // still gets an end.
            return p >= file.size() || std::isspace(static_cast<unsigned char>(file[p])) != 0;
        };
        std::vector<std::size_t> starts, ends;
        for (std::size_t p = 0; p < file.size(); ++p) {
            if (blank_at(p)) continue;
            if (p == 0 || blank_at(p - 1)) starts.push_back(p);
            if (blank_at(p + 1)) ends.push_back(p + 1);
        }
        // The header's counts sit at characters 0, 2 and 4. Being single digits, they are either
        // whole or gone after a cut, so a cut cannot change the shape.
        const uint32_t num_input = static_cast<uint32_t>(file[2] - '0');
        const uint32_t num_output = static_cast<uint32_t>(file[4] - '0');
        const std::vector<double> full = values_of(read_text(file).data.get());
        // Three counts and one token for each value: 3 + 9 = 12 in the first file. This ties the
        // token list to what the reader returned before the cuts rely on it.
        ASSERT_EQ(full.size() + 3, starts.size());

        for (std::size_t cut = 0; cut < file.size(); ++cut) {
            // A token counts as present once one of its digits is.
            std::size_t present = 0;
            for (std::size_t t = 0; t < starts.size(); ++t) {
                bool digit = false;
                for (std::size_t p = starts[t]; p < ends[t] && p < cut; ++p)
                    digit = digit || std::isdigit(static_cast<unsigned char>(file[p])) != 0;
                // A sign or point alone is no number, so the read must stop at the first token
                // without a digit, and later tokens do not matter.
                if (!digit) break;
                ++present;
            }
            ReadResult read = read_text(file.substr(0, cut));
            if (present == starts.size()) {
                ASSERT_NE(read.data, nullptr) << "cut at " << cut << ": " << read.errors;
                // A cut inside the last token still reads but may change its value, as 100 becomes
                // 10. The values are compared only once that token is whole.
                if (cut >= ends.back()) {
                    EXPECT_EQ(values_of(read.data.get()), full);
                }
                continue;
            }
            int line = 1;
            if (present >= 3) {
                // Present tokens are counted from the start, so this is the index of the first
                // value that is gone. With fewer than three tokens the header itself is incomplete
                // and the line stays 1.
                const std::size_t value = present - 3;
                const std::size_t pair = value / (num_input + num_output);
                line = static_cast<int>(2 + 2 * pair + (value % (num_input + num_output) >= num_input ? 1 : 0));
            }
            EXPECT_EQ(read.data, nullptr) << "cut at " << cut;
            EXPECT_EQ(read.errors, read_error_line(line)) << "cut at " << cut;
        }
    }
}

// A header promising a billion pairs costs memory only for what the file
// holds. The child runs within an address space far smaller than the blocks
// such a header announces.
TEST(TrainDataFile, AHugeHeaderInATinyFileFailsWithoutAllocatingIt) {
#if defined(__SANITIZE_ADDRESS__)
    const bool limit_memory = false;  // the sanitizer reserves terabytes of address space
#else
    const bool limit_memory = true;
#endif
    // In this style the child starts the test binary afresh and runs this test up to its own death
    // statement, rather than going on from a fork of the running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char *text;
        int line;
    } cases[] = {{"1000000000 1 1\n1 2\n", 4}, {"4000000000 1 0\n5\n", 4}, {"1 4000000000 0\n5 6 7\n", 2}};
    for (const auto &c : cases) {
        const auto read_in_small_memory = [&] {
            if (limit_memory) {
                // One gibibyte, less than a billion values of even four bytes need. The limit is
                // set in the child only: lowering the hard limit could not be undone here without
                // privileges, and later tests would inherit it.
                const rlimit limit{std::size_t{1} << 30, std::size_t{1} << 30};
                setrlimit(RLIMIT_AS, &limit);
            }
            pelk_train_data *data = pelk::files::read_train(stream_of(c.text), "t.data");
            // The exit code carries the result to the parent, 0 for a refused read. Exiting also
            // closes the stream, which is not kept in a variable.
            std::exit(data == nullptr ? 0 : 1);
        };
        // A regular expression searched for in the child's standard error, so the final point is
        // escaped and text around the line does not matter.
        const std::string expected_line = "PELK Error 10: .*, line: " + std::to_string(c.line) + "\\.";
        EXPECT_EXIT(read_in_small_memory(), ::testing::ExitedWithCode(0), expected_line)
            << c.text;
    }
}

TEST(TrainDataFile, NoMemoryAtAnyAllocationLeavesNothingBehind) {
    // Enough input values to make the input block grow while it is read.
    std::string text = "40000 2 1\n";
    // The last pair has number 39999, and 39999 % 100 = 99, which is the value checked after the
    // read that succeeds.
    for (int i = 0; i < 40000; ++i) text += std::to_string(i % 100) + " 1\n" + std::to_string(i % 7) + "\n";
    bool succeeded = false;
    // Each round lets a later allocation fail, until n lies beyond the last one the read makes.
    // The bound of 100 only keeps a reader that never succeeds from looping on.
    for (long n = 1; n < 100 && !succeeded; ++n) {
        pelk::fail_allocation_after(n);
        ReadResult read = read_text(text);
        // Turned off before the checks, so that the simulated failure cannot reach anything but
        // the read.
        pelk::fail_allocation_after(0);
        if (read.data != nullptr) {
            succeeded = true;
            EXPECT_EQ(read.data->num_data, 40000u);
            EXPECT_EQ(read.data->inputs[39999][0], 99);
            expect_block_layout(read.data.get());
            EXPECT_GT(n, 5) << "record, two blocks, one growth, two reference arrays";
        } else {
            // Running out of memory must not look like a malformed file: this is the only message,
            // with no "Error reading info" line beside it.
            EXPECT_EQ(read.errors, "PELK Error 11: Unable to allocate memory.\n") << "allocation " << n;
        }
    }
    EXPECT_TRUE(succeeded);
}

TEST(TrainDataFile, ReadsByNameAndTellsTheCode) {
    const std::string path = pelk_testing::temp_path("named.data");
    pelk_testing::write_file(path, "1 1 1\n3\n4\n");
    // Starts as an error so that the check below shows a successful read storing PELK_E_NONE, not
    // merely leaving the variable alone.
    pelk_error_code code = PELK_E_READ_TRAIN;
    DataPtr data(pelk::files::read_train_from_file(path.c_str(), &code));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(code, PELK_E_NONE);
    EXPECT_EQ(values_of(data.get()), (std::vector<double>{3, 4}));
    data.reset(pelk_read_train_from_file(path.c_str()));
    EXPECT_NE(data, nullptr);

    pelk_testing::write_file(path, "1 1 1\n3\n");
    std::string errors = pelk_testing::capture_stderr(
        [&] { EXPECT_EQ(pelk::files::read_train_from_file(path.c_str(), &code), nullptr); });
    EXPECT_EQ(code, PELK_E_READ_TRAIN);
    // Only the beginning is compared, since the temporary path may be long enough for the message
    // to be cut.
    EXPECT_EQ(errors.rfind("PELK Error 10: Error reading info from train data file \"", 0), 0u) << errors;

    errors = pelk_testing::capture_stderr(
        [&] { EXPECT_EQ(pelk::files::read_train_from_file("/nonexistent-dir/x.data", &code), nullptr); });
    // A data file that cannot be opened is reported with the code and wording for configuration
    // files, while a failed save has a code of its own.
    EXPECT_EQ(code, PELK_E_OPEN_CONFIG_READ);
    EXPECT_EQ(errors, "PELK Error 1: Unable to open configuration file \"/nonexistent-dir/x.data\" for reading.\n");
}

TEST(TrainDataFile, ASetWithoutPairs) {
    // With no pairs the other counts are kept and the header is all that is read or written. Pairs
    // without values, by contrast, are refused.
    ReadResult read = read_text("0 3 2\n");
    ASSERT_NE(read.data, nullptr) << read.errors;
    EXPECT_EQ(read.data->num_data, 0u);
    EXPECT_EQ(read.data->num_input, 3u);
    EXPECT_EQ(read.data->num_output, 2u);
    EXPECT_EQ(saved(read.data.get(), false), "0 3 2\n");

    DataPtr made(pelk::files::new_train_data(0, 1, 1));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(saved(made.get(), true, 4), "0 1 1\n");
    // Destroying a null set must do nothing.
    pelk_destroy_train(nullptr);
}

#ifndef PELK_FIXED
// Whole numbers as integers and other values with six decimals, as long as
// that spells them exactly; values that six decimals would change (0.9999996
// once became 1, 4e-7 and -0 became 0) in the shortest exact form.
TEST(TrainDataFile, SaveWritesIntegersAndSixDecimalsWhereExactElseTheShortestForm) {
    const double inf = std::numeric_limits<double>::infinity();
    DataPtr data = one_pair({0.5, 3.0, -2.0, 0.9999996, 0.0000004, 2.5, -2.5, -0.0, 1e-7, 2147483647.0, -2147483648.0,
                             2147483648.0, 1e10, inf, -inf, std::nan(""), 3.141592653589793, 1.5e-9});
    // Whole numbers are written bare only within the signed 32-bit range: 2147483647 has no
    // decimals, while 2147483648 gets six. 0.9999996 would turn into 1.000000 and so takes the
    // shortest form.
    EXPECT_EQ(saved(data.get(), false),
              "1 18 0\n0.500000 3 -2 0.9999996 4e-07 2.500000 -2.500000 -0 1e-07 2147483647 -2147483648 "
              "2147483648.000000 10000000000.000000 inf -inf nan 3.141592653589793 1.5e-09 \n\n");
}

TEST(TrainDataFile, SaveToFixedTruncatesTheScaledValues) {
    const double inf = std::numeric_limits<double>::infinity();
    DataPtr data = one_pair({0.5, 0.999, -0.999, 1.0, 1e10, -1e10, inf, std::nan("")});
    // Truncation is toward zero: 0.999 x 256 = 255.744 gives 255, and the negative value gives
    // -255. Results beyond the 32-bit range stop at its limits, infinities included, and NaN
    // becomes 0.
    EXPECT_EQ(saved(data.get(), true, 8), "1 8 0\n128 255 -255 256 2147483647 -2147483648 2147483647 0 \n\n");
    EXPECT_EQ(saved(data.get(), true, 0), "1 8 0\n0 0 0 1 2147483647 -2147483648 2147483647 0 \n\n");
    // Decimal points beyond 30 scale as 30 does.
    const std::string at_30 =
        "1 8 0\n536870912 1072668082 -1072668082 1073741824 2147483647 -2147483648 2147483647 0 \n\n";
    EXPECT_EQ(saved(data.get(), true, 30), at_30);
    // At 31 bits even 1.0 would exceed the largest integer, and shifting a 32-bit value by 32 or
    // more is undefined in C++, so these counts must all behave as 30.
    for (uint32_t decimal_point : {31u, 32u, 1000u, UINT32_MAX})
        EXPECT_EQ(saved(data.get(), true, decimal_point), at_30) << decimal_point;
}

TEST(TrainDataFile, RealsWrittenReadBackToSixDecimals) {
    DataPtr data(pelk::files::new_train_data(3, 2, 1));
    double x = -1.7;
    for (uint32_t i = 0; i < 3; ++i) {
        data->inputs[i][0] = x;
        // Gives values with more than six significant decimals, on which the writer cannot use its
        // six-decimal form.
        data->inputs[i][1] = x * 1000.0 + 0.123456789;
        data->outputs[i][0] = static_cast<double>(i);
        x += 1.13;
    }
    const std::string path = pelk_testing::temp_path("round.data");
    pelk_save_train(data.get(), path.c_str());
    DataPtr back(pelk_read_train_from_file(path.c_str()));
    ASSERT_NE(back, nullptr);
    const std::vector<double> written = values_of(data.get()), read = values_of(back.get());
    ASSERT_EQ(read.size(), written.size());
    // Half a unit of the sixth decimal, so rounding there would still pass; the expected texts
    // above are what pin the exact spelling.
    for (std::size_t k = 0; k < read.size(); ++k) EXPECT_NEAR(read[k], written[k], 5e-7);
}
#else
TEST(TrainDataFile, FixedPointWritesItsStoredIntegers) {
    // The smallest integer is written as a difference because the literal 2147483648 does not fit
    // in an int.
    DataPtr data = one_pair({128, -255, 0, 2147483647, -2147483647 - 1});
    const std::string golden = "1 5 0\n128 -255 0 2147483647 -2147483648 \n\n";
    EXPECT_EQ(saved(data.get(), false), golden);
    EXPECT_EQ(saved(data.get(), true, 8), golden);
    EXPECT_EQ(saved(data.get(), true, 40), golden);
}
#endif

TEST(TrainDataFile, AFailedSaveIsReportedOnTheSet) {
    DataPtr data = one_pair({1, 2});
    pelk_testing::LogFile log;
    pelk_set_error_log(&data->error, log.get());

    pelk_save_train(data.get(), "/nonexistent-dir/out.data");
    EXPECT_EQ(pelk_get_errno(&data->error), PELK_E_OPEN_TRAIN_WRITE);
    EXPECT_EQ(log.contents(),
              "PELK Error 8: Unable to open train data file \"/nonexistent-dir/out.data\" for writing.\n");

    // The file opens, but nothing reaches it.
    pelk_reset_errno(&data->error);
    // Opening /dev/full succeeds and writing fails for lack of space. Two values fit in a stream
    // buffer, so the error may show only when the buffer is flushed or the file closed, and the
    // save has to notice it there.
    pelk_save_train_to_fixed(data.get(), "/dev/full", 8);
    EXPECT_EQ(pelk_get_errno(&data->error), PELK_E_OPEN_TRAIN_WRITE);
    // The log still holds the first failure, so the new message is searched for, not compared with
    // the whole.
    EXPECT_NE(log.contents().find("\"/dev/full\" for writing.\n"), std::string::npos);

    // A later successful save leaves the code in place.
    pelk_save_train(data.get(), pelk_testing::temp_path("ok.data").c_str());
    EXPECT_EQ(pelk_get_errno(&data->error), PELK_E_OPEN_TRAIN_WRITE);
}

TEST(TrainDataFile, FailedWritesStopAtAFullDisk) {
    // Far more than a stream buffer: the failure shows while writing.
    DataPtr data(pelk::files::new_train_data(20000, 8, 2));
    FILE *full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    EXPECT_FALSE(pelk::files::write_train(data.get(), full, false, 0));
    std::fclose(full);
}

// Linear in the size of the file: a million values take a fraction of a
// second even in this checked build.
TEST(TrainDataFile, ReadsAMillionValuesQuickly) {
    std::string text = "200000 4 1\n";
    for (int i = 0; i < 200000; ++i)
        text += pelk_testing::kFixed ? "12 -7 300 5\n1\n" : "0.166667 -0.083333 0.525424 0.416667\n1\n";
    // The text is written to the stream before the clock starts, so only the read is timed.
    FILE *stream = stream_of(text);
    const auto start = std::chrono::steady_clock::now();
    DataPtr data(pelk::files::read_train(stream, "big.data"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fclose(stream);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->inputs[199999][2], pelk_testing::kFixed ? 300 : 0.525424);
    // The bound is loose enough for a slow machine, yet a read whose time grew with the square of
    // the file size would pass it by far.
    EXPECT_LT(seconds, 5.0);
}

}  // namespace
