// Training data sets made in memory: an empty set of a shape, a set copied
// from row-major arrays, a subset of pairs; their refusals.
#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.hpp"

using namespace pelk_testing;

namespace {

// Copies one half of pair i into a vector, so that a whole row is compared at once and a failure
// prints all its values. A half without values gives an empty vector.
std::vector<pelk_value> pair_values(const pelk_train_data *d, uint32_t i, bool outputs) {
    const pelk_value *v = outputs ? d->outputs[i] : d->inputs[i];
    return std::vector<pelk_value>(v, v + (outputs ? d->num_output : d->num_input));
}

// The set's file form, which is what every other function sees of it.
std::string saved(pelk_train_data *d, const std::string &name) {
    // The name is chosen by the caller so that a test can open the same file again, as the first
    // test does with "xor.data".
    const std::string path = temp_path(name);
    pelk_save_train(d, path.c_str());
    return read_file(path);
}

}  // namespace

TEST(TrainDataFromMemory, ArraysGiveTheSetTheFileWouldGive) {
    // Rows follow one another without gaps: with two inputs, pair 2 is in[4] and in[5], that is 1
    // and 0, as checked below.
    const pelk_value in[] = {0, 0, 0, 1, 1, 0, 1, 1};
    const pelk_value out[] = {0, 1, 1, 0};
    DataPtr d(pelk_create_train_from_array(4, 2, in, 1, out));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->num_data, 4u);
    EXPECT_EQ(pair_values(d.get(), 2, false), (std::vector<pelk_value>{1, 0}));
    EXPECT_EQ(pair_values(d.get(), 3, true), (std::vector<pelk_value>{0}));

    const std::string text = saved(d.get(), "xor.data");
    EXPECT_EQ(text, "4 2 1\n0 0 \n0 \n0 1 \n1 \n1 0 \n1 \n1 1 \n0 \n");
    DataPtr read(pelk_read_train_from_file(temp_path("xor.data").c_str()));
    ASSERT_NE(read, nullptr);
    // Saving, reading and saving again must give the same text, so a set made from arrays and one
    // read from a file cannot be told apart by their files.
    EXPECT_EQ(saved(read.get(), "again.data"), text);
}

TEST(TrainDataFromMemory, EmptySetIsZeroAndWritable) {
    DataPtr d(pelk_create_train(3, 2, 2));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(pelk_get_errno(&d->error), PELK_E_NONE);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pair_values(d.get(), i, false), (std::vector<pelk_value>{0, 0}));
        EXPECT_EQ(pair_values(d.get(), i, true), (std::vector<pelk_value>{0, 0}));
        // Only the second input of each pair is set. If rows shared memory or were misplaced, one
        // of the zeros in the expected text would change.
        d->inputs[i][1] = static_cast<pelk_value>(i + 1);
    }
    EXPECT_EQ(saved(d.get(), "filled.data"), "3 2 2\n0 1 \n0 0 \n0 2 \n0 0 \n0 3 \n0 0 \n");

    // No pairs at all is a set, as the reader accepts "0 0 0".
    DataPtr none(pelk_create_train(0, 0, 0));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->num_data, 0u);
}

TEST(TrainDataFromMemory, RefusedShapesAndArrays) {
    // Four values only, although some cases below announce billions. The refusal must come before
    // the arrays are read.
    const pelk_value values[4] = {1, 2, 3, 4};
    struct Case {
        const char *what;
        uint32_t num_data, num_input, num_output;
        const pelk_value *input;
        const pelk_value *output;
    };
    // The number of inputs and the number of outputs are each limited to 32 bits: 0x10000 x
    // 0x10000 is 2^32, one too many, and 0x10000 x 0x10001 is larger still.
    const Case cases[] = {
        {"pairs without values", 5, 0, 0, values, values},
        {"inputs beyond 32 bits", 0x10000u, 0x10000u, 1, values, values},
        {"outputs beyond 32 bits", 0x10000u, 1, 0x10001u, values, values},
        {"largest counts", UINT32_MAX, UINT32_MAX, UINT32_MAX, values, values},
        {"no input array", 2, 1, 1, nullptr, values},
        {"no output array", 2, 1, 1, values, nullptr},
    };
    for (const Case &c : cases) {
        const bool arrays_only = c.input == nullptr || c.output == nullptr;
        // No set exists to hold the code, so it is read from the last error. Resetting it before
        // each call keeps an earlier refusal from satisfying the check.
        pelk_reset_last_error();
        std::string errors = capture_stderr([&] {
            EXPECT_EQ(pelk_create_train_from_array(c.num_data, c.num_input, c.input, c.num_output, c.output), nullptr)
                << c.what;
        });
        EXPECT_EQ(pelk_get_last_errno(), PELK_E_INVALID_ARGUMENT) << c.what;
        EXPECT_EQ(errors.rfind("PELK Error 15: Invalid argument: ", 0), 0u) << c.what;
        // pelk_create_train takes no arrays, and the shape 2 1 1 of these cases is a valid one for
        // it.
        if (arrays_only) continue;
        pelk_reset_last_error();
        errors = capture_stderr([&] {
            EXPECT_EQ(pelk_create_train(c.num_data, c.num_input, c.num_output), nullptr) << c.what;
        });
        EXPECT_EQ(pelk_get_last_errno(), PELK_E_INVALID_ARGUMENT) << c.what;
    }
    // NULL arrays are fine where the set holds no values of that half.
    DataPtr inputs_only(pelk_create_train_from_array(2, 2, values, 0, nullptr));
    ASSERT_NE(inputs_only, nullptr);
    // Two pairs of two inputs use all four values, and pair 1 starts at values[2].
    EXPECT_EQ(pair_values(inputs_only.get(), 1, false), (std::vector<pelk_value>{3, 4}));
    DataPtr none(pelk_create_train_from_array(0, 3, nullptr, 3, nullptr));
    EXPECT_NE(none, nullptr);
}

TEST(TrainDataFromMemory, SubsetCopiesARangeOfPairs) {
    const pelk_value in[] = {10, 11, 12, 13, 14};
    const pelk_value out[] = {20, 21, 22, 23, 24};
    DataPtr d(pelk_create_train_from_array(5, 1, in, 1, out));
    ASSERT_NE(d, nullptr);
    // The arguments are the first pair and a number of pairs, not an end: 1 and 3 take pairs 1, 2
    // and 3.
    DataPtr middle(pelk_subset_train_data(d.get(), 1, 3));
    ASSERT_NE(middle, nullptr);
    ASSERT_EQ(middle->num_data, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(middle->inputs[i][0], in[i + 1]);
        EXPECT_EQ(middle->outputs[i][0], out[i + 1]);
    }
    // A copy: changing it leaves the source alone.
    middle->inputs[0][0] = 99;
    EXPECT_EQ(d->inputs[1][0], 11);

    DataPtr whole(pelk_subset_train_data(d.get(), 0, 5));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(saved(whole.get(), "whole.data"), saved(d.get(), "source.data"));
    DataPtr empty_at_end(pelk_subset_train_data(d.get(), 5, 0));
    ASSERT_NE(empty_at_end, nullptr);
    // A start equal to the number of pairs is allowed when nothing is taken from there; the ranges
    // below show that one pair more, or a start of 6, is not.
    EXPECT_EQ(empty_at_end->num_data, 0u);

    // Without a log the refusals print nothing, so the loop needs no capture.
    pelk_set_error_log(&d->error, nullptr);
    // The last two ranges wrap when added in 32 bits: 1 + 4294967295 gives 0 and 4294967295 + 2
    // gives 1, so comparing the plain sum with the number of pairs would let them through.
    const uint32_t ranges[][2] = {{0, 6}, {5, 1}, {6, 0}, {1, UINT32_MAX}, {UINT32_MAX, 2}};
    for (const auto &range : ranges) {
        pelk_reset_errno(&d->error);
        EXPECT_EQ(pelk_subset_train_data(d.get(), range[0], range[1]), nullptr) << range[0] << " " << range[1];
        EXPECT_EQ(pelk_get_errno(&d->error), PELK_E_INVALID_ARGUMENT);
    }
    pelk_reset_last_error();
    // A null set has no error record, so the refusal goes to standard error and to the last error.
    capture_stderr([] { EXPECT_EQ(pelk_subset_train_data(nullptr, 0, 0), nullptr); });
    EXPECT_EQ(pelk_get_last_errno(), PELK_E_INVALID_ARGUMENT);
}
