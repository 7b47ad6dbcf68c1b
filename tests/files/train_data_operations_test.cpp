// Shuffling, merging and duplicating training data sets.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "common/error_reporting.hpp"
#include "files/train_data_record.hpp"
#include "common/allocation.hpp"
#include "common/random_source.hpp"
#include "support/test_support.hpp"

namespace {

using pelk_testing::DataPtr;

// A set whose pair i holds inputs (base + i, base + i + 100) and output
// base + i + 200, so that every value tells where it came from.
DataPtr numbered_set(uint32_t num_data, int base = 0, uint32_t num_input = 2) {
    // order_of reads two inputs, so it can be used on these sets only with the default num_input
    // or more, and must be given the same base.
    DataPtr data(pelk::files::new_train_data(num_data, num_input, 1));
    for (uint32_t i = 0; i < num_data; ++i) {
        for (uint32_t k = 0; k < num_input; ++k)
            data->inputs[i][k] = static_cast<pelk_value>(base + static_cast<int>(i + 100 * k));
        data->outputs[i][0] = static_cast<pelk_value>(base + static_cast<int>(i) + 200);
    }
    return data;
}

// The original pair number held at each position, checking that inputs and
// outputs of a pair stayed together.
std::vector<int> order_of(const pelk_train_data *data, int base = 0) {
    std::vector<int> order;
    for (uint32_t i = 0; i < data->num_data; ++i) {
        const int pair = static_cast<int>(data->inputs[i][0]) - base;
        // Both other values are derived from the first input, so a move that took only one column
        // or only the outputs along would show here.
        EXPECT_EQ(static_cast<int>(data->inputs[i][1]), base + pair + 100) << "position " << i;
        EXPECT_EQ(static_cast<int>(data->outputs[i][0]), base + pair + 200) << "position " << i;
        order.push_back(pair);
    }
    return order;
}

// A new set must start with no code, no text and standard error as its log, whatever its sources
// held.
void expect_fresh_error_record(const pelk_train_data *data) {
    EXPECT_EQ(data->error.error_code, PELK_E_NONE);
    EXPECT_EQ(data->error.error_text, nullptr);
    EXPECT_EQ(data->error.error_log, stderr);
}

TEST(TrainDataOperations, ShuffleDrawsOncePerPosition) {
    // Seed 1 draws 41, 18467, 6334, 26500, 19169: partners 1, 3, 2 (itself), 0.
    DataPtr data = numbered_set(4);
    pelk_value *const first_input = data->inputs[0];
    pelk_value *const first_output = data->outputs[0];
    pelk::seed_random(1);
    pelk_shuffle_train_data(data.get());
    // The draws modulo 4 are the partners. From 0 1 2 3, swapping positions 0 and 1 gives 1 0 2 3,
    // positions 1 and 3 give 1 3 2 0, position 2 stays, and positions 3 and 0 give 0 3 2 1.
    EXPECT_EQ(order_of(data.get()), (std::vector<int>{0, 3, 2, 1}));
    // The fifth number of the sequence comes next, so exactly four were used. Programs that seed
    // the generator depend on this count as much as on the order.
    EXPECT_EQ(pelk::random_next(), 19169u);
    // Values moved, the references did not.
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(data->inputs[i], first_input + 2 * i);
        EXPECT_EQ(data->outputs[i], first_output + i);
    }

    DataPtr single = numbered_set(1);
    pelk::seed_random(1);
    pelk_shuffle_train_data(single.get());
    EXPECT_EQ(order_of(single.get()), (std::vector<int>{0}));
    // A single pair can only be swapped with itself but still uses up one draw, 41. The empty set
    // below uses none.
    EXPECT_EQ(pelk::random_next(), 18467u);

    DataPtr empty = numbered_set(0);
    pelk::seed_random(1);
    pelk_shuffle_train_data(empty.get());
    EXPECT_EQ(pelk::random_next(), 41u);
}

TEST(TrainDataOperations, ShuffleIsAPermutationRepeatedByTheSameSeed) {
    DataPtr a = numbered_set(300);
    DataPtr b = numbered_set(300);
    pelk::seed_random(12345);
    pelk_shuffle_train_data(a.get());
    pelk::seed_random(12345);
    pelk_shuffle_train_data(b.get());
    const std::vector<int> order = order_of(a.get());
    EXPECT_EQ(order_of(b.get()), order);
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // Sorted, the numbers must be 0 to 299, each once, so no pair was lost or doubled.
    for (int i = 0; i < 300; ++i) EXPECT_EQ(sorted[static_cast<std::size_t>(i)], i);
    EXPECT_NE(order, sorted);
}

// Where the pairs of each tenth of a set of n end up, by tenths, after the
// shuffle's walk (each position swapped with a drawn partner) with the
// partners given by draw.
template <typename Draw>
std::vector<double> tenths_after_walk(uint32_t n, Draw draw) {
    // n must be a multiple of 10 and not zero: n / 10 is a divisor, and with n = 105 the pair 104
    // would fall in an eleventh row outside the table.
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    // The partner comes from the whole set, not just from the positions still ahead, which is why
    // this walk favours some orders even with ideal draws.
    for (uint32_t i = 0; i < n; ++i) std::swap(order[i], order[draw()]);
    std::vector<double> table(100, 0.0);
    // Rows are the tenth a pair came from, columns the tenth it is in now. With n = 100000, pair
    // 95000 found at position 12000 counts in cell 9 * 10 + 1 = 91.
    for (uint32_t i = 0; i < n; ++i) table[order[i] / (n / 10) * 10 + i / (n / 10)] += 1.0;
    return table;
}

TEST(TrainDataOperations, LargeShufflesSpreadEveryPartOfTheSetAsTheWalkDoesWithIdealDraws) {
    // 100,000 pairs: a single 15-bit draw names only the first 32768
    // positions as partners, and the second half held 1353 of the last
    // 10,000 pairs. The walk is not an even shuffle even with ideal draws, so
    // its tenths-by-tenths table is compared with that of the same walk on a
    // 64-bit generator: a chi-square test of homogeneity over 2 x 100 cells
    // (99 degrees of freedom; 0.1% point 148).
    constexpr uint32_t kPairs = 100000;
    DataPtr data = numbered_set(kPairs, 0, 1);
    pelk::seed_random(2024);
    pelk_shuffle_train_data(data.get());
    std::vector<double> library(100, 0.0);
    for (uint32_t i = 0; i < kPairs; ++i) {
        const auto pair = static_cast<uint32_t>(data->inputs[i][0]);
        // Checked here because order_of needs a second input, which these pairs do not have.
        ASSERT_EQ(static_cast<uint32_t>(data->outputs[i][0]), pair + 200);
        library[pair / (kPairs / 10) * 10 + i / (kPairs / 10)] += 1.0;
    }
    // A fixed seed, like the library's above, makes the statistic the same on every run, so the
    // test cannot fail by chance now and then.
    std::mt19937_64 ideal(2024);
    const std::vector<double> reference =
        tenths_after_walk(kPairs, [&] { return static_cast<uint32_t>(ideal() % kPairs); });
    double chi_square = 0.0;
    for (size_t c = 0; c < 100; ++c) {
        const double total = library[c] + reference[c];
        // A cell empty in both tables adds nothing and would otherwise divide by zero.
        if (total == 0.0) continue;
        // Both walks move the same number of pairs, so half of the total is expected from each.
        // Counts of 1100 and 900 expect 1000 and add 10 + 10 = 20.
        for (const double observed : {library[c], reference[c]})
            chi_square += (observed - total / 2) * (observed - total / 2) / (total / 2);
    }
    EXPECT_LT(chi_square, 148.0);
    double last_tenth_in_second_half = 0.0, reference_last_tenth = 0.0;
    for (size_t to = 5; to < 10; ++to) {
        // Cells 95 to 99 are the pairs of the last tenth that ended in the second half, the part
        // short partners would starve.
        last_tenth_in_second_half += library[90 + to];
        reference_last_tenth += reference[90 + to];
    }
    EXPECT_NEAR(last_tenth_in_second_half, reference_last_tenth, 300.0);
}

TEST(TrainDataOperations, MergeAppendsTheSecondSetWithAFreshErrorRecord) {
    DataPtr first = numbered_set(3, 0);
    DataPtr second = numbered_set(2, 1000);
    // The source gets a null log and a stored error so that the merged set would show it if it
    // copied either.
    pelk_set_error_log(&first->error, nullptr);
    pelk::report_error(&first->error, PELK_E_OPEN_TRAIN_WRITE, "x");

    DataPtr merged(pelk_merge_train_data(first.get(), second.get()));
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->num_data, 5u);
    EXPECT_EQ(merged->num_input, 2u);
    EXPECT_EQ(merged->num_output, 1u);
    std::vector<int> held;
    for (uint32_t i = 0; i < 5; ++i) {
        held.push_back(static_cast<int>(merged->inputs[i][0]));
        // The references must run on through the new set's own blocks, without a break where the
        // second source begins.
        EXPECT_EQ(merged->inputs[i], merged->inputs[0] + 2 * i);
        EXPECT_EQ(merged->outputs[i], merged->outputs[0] + i);
        EXPECT_EQ(merged->outputs[i][0], merged->inputs[i][0] + 200);
    }
    EXPECT_EQ(held, (std::vector<int>{0, 1, 2, 1000, 1001}));
    expect_fresh_error_record(merged.get());

    // Independent of its sources.
    first.reset();
    pelk_shuffle_train_data(second.get());
    // Pair 4 of the merged set is pair 1 of the second source, so its second input is 1000 + 1 +
    // 100 = 1101. It must survive the destruction of one source and the shuffle of the other.
    EXPECT_EQ(merged->inputs[4][1], 1101);
}

TEST(TrainDataOperations, MergeRefusesSetsOfOtherShapes) {
    DataPtr two_inputs = numbered_set(2, 0, 2);
    DataPtr three_inputs = numbered_set(3, 0, 3);
    DataPtr other_output(pelk::files::new_train_data(1, 2, 2));
    pelk_set_error_log(&two_inputs->error, nullptr);
    pelk::report_error(&two_inputs->error, PELK_E_OPEN_TRAIN_WRITE, "x");

    for (const pelk_train_data *other : {three_inputs.get(), other_output.get()}) {
        // A marker that is never dereferenced; it lets the check below tell a returned null from a
        // variable that was not assigned.
        pelk_train_data *merged = reinterpret_cast<pelk_train_data *>(1);
        const std::string errors =
            pelk_testing::capture_stderr([&] { merged = pelk_merge_train_data(two_inputs.get(), other); });
        EXPECT_EQ(merged, nullptr);
        // This message has no newline at its end. It goes to standard error even though the first
        // set's own log was turned off.
        EXPECT_EQ(errors, "PELK Error 14: Training data must be of equivalent structure.");
    }
    // The refusal is recorded on neither source: the older code stays and the other set remains
    // without one.
    EXPECT_EQ(pelk_get_errno(&two_inputs->error), PELK_E_OPEN_TRAIN_WRITE);
    EXPECT_EQ(pelk_get_errno(&three_inputs->error), PELK_E_NONE);
    EXPECT_EQ(order_of(two_inputs.get()), (std::vector<int>{0, 1}));
}

TEST(TrainDataOperations, SetsWithoutPairsMergeAndDuplicate) {
    DataPtr empty(pelk::files::new_train_data(0, 2, 1));
    // The same set may be passed as both sources.
    DataPtr merged(pelk_merge_train_data(empty.get(), empty.get()));
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->num_data, 0u);
    EXPECT_EQ(merged->num_input, 2u);
    DataPtr copy(pelk_duplicate_train_data(merged.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->num_data, 0u);
    EXPECT_EQ(copy->num_output, 1u);

    DataPtr some = numbered_set(2, 7);
    DataPtr with_empty(pelk_merge_train_data(empty.get(), some.get()));
    ASSERT_NE(with_empty, nullptr);
    // The empty first set adds no pairs, so the numbering starts at the second set's base of 7.
    EXPECT_EQ(order_of(with_empty.get(), 7), (std::vector<int>{0, 1}));
}

TEST(TrainDataOperations, DuplicateCopiesEveryBit) {
    DataPtr data = numbered_set(3);
#ifndef PELK_FIXED
    // Values that == cannot judge: -0.0 equals 0.0, and a NaN differs from itself. The comparison
    // of the copies is therefore made on bytes.
    data->inputs[1][0] = -0.0;
    data->inputs[2][1] = std::nan("7");
    data->outputs[0][0] = 1.0 / 3.0;
#endif
    pelk_set_error_log(&data->error, nullptr);
    pelk::report_error(&data->error, PELK_E_OPEN_TRAIN_WRITE, "x");

    DataPtr copy(pelk_duplicate_train_data(data.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->num_data, 3u);
    EXPECT_NE(copy->inputs[0], data->inputs[0]);
    // Three pairs of two inputs lie in one block, so 6 values from inputs[0] cover them all; the
    // outputs take 3.
    EXPECT_EQ(std::memcmp(copy->inputs[0], data->inputs[0], 6 * sizeof(pelk_value)), 0);
    EXPECT_EQ(std::memcmp(copy->outputs[0], data->outputs[0], 3 * sizeof(pelk_value)), 0);
    expect_fresh_error_record(copy.get());

    // Destroying the copy leaves the original usable, and the other way round.
    DataPtr second(pelk_duplicate_train_data(data.get()));
    second.reset();
    pelk_shuffle_train_data(data.get());
    data.reset();
    // The original has been shuffled and destroyed by now, so these values can only come from the
    // copy's own blocks.
    EXPECT_EQ(copy->inputs[2][0], 2);
    EXPECT_EQ(copy->outputs[2][0], 202);
}

TEST(TrainDataOperations, NoMemoryLeavesNothingOfTheNewSet) {
    DataPtr first = numbered_set(3);
    DataPtr second = numbered_set(2);
    for (const bool merge : {true, false}) {
        bool succeeded = false;
        for (long n = 1; n < 20 && !succeeded; ++n) {
            pelk_train_data *made = nullptr;
            pelk::fail_allocation_after(n);
            const std::string errors = pelk_testing::capture_stderr([&] {
                made = merge ? pelk_merge_train_data(first.get(), second.get())
                             : pelk_duplicate_train_data(first.get());
            });
            pelk::fail_allocation_after(0);
            if (made != nullptr) {
                succeeded = true;
                EXPECT_EQ(made->num_data, merge ? 5u : 3u);
                // Both operations make five allocations, so rounds 1 to 5 fail and the sixth is
                // the first to succeed. A change in how sets are allocated has to change this
                // number.
                EXPECT_EQ(n, 6) << "record, two reference arrays, two blocks";
                // The set is held by a plain pointer here, so it must be released by hand.
                pelk_destroy_train(made);
            } else {
                EXPECT_EQ(errors, "PELK Error 11: Unable to allocate memory.\n") << "allocation " << n;
            }
        }
        EXPECT_TRUE(succeeded);
    }
}

// Counts that no set can hold are refused before anything is touched.
TEST(TrainDataOperations, MergedCountsBeyond32BitsAreRefused) {
    pelk_train_data huge{};
    // The record is made by hand and not by new_train_data, so its error part has to be set up
    // separately.
    pelk::init_error_record(&huge.error);
    // Twice this count is 2^32, which wraps to 0 in 32 bits. With no values in the pairs a limit
    // on block sizes would not notice, so the sum of the counts needs a check of its own.
    huge.num_data = 0x80000000u;
    huge.num_input = 0;
    huge.num_output = 0;  // no values, so the vectors are never read
    pelk_train_data *merged = nullptr;
    std::string errors = pelk_testing::capture_stderr([&] { merged = pelk_merge_train_data(&huge, &huge); });
    EXPECT_EQ(merged, nullptr);
    EXPECT_EQ(errors, "PELK Error 11: Unable to allocate memory.\n");

    // Here 65536 x 65536 inputs are reported as lack of memory, whereas pelk_create_train answers
    // such a shape with an invalid argument.
    errors = pelk_testing::capture_stderr([&] { merged = pelk::files::new_train_data(65536, 65536, 0); });
    EXPECT_EQ(merged, nullptr);
    EXPECT_EQ(errors, "PELK Error 11: Unable to allocate memory.\n");
}

}  // namespace
