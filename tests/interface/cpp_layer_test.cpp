// The C++ layer pelk.hpp over a deliverable, through the public headers only;
// built as C++17 (the layer's own span) and as C++20 (std::span), against
// both configurations.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "pelk.hpp"

namespace {

#ifdef PELK_FIXED
// A constant rather than a macro, so values and file names below can choose the configuration in
// ordinary expressions.
constexpr bool kFixed = true;
#else
constexpr bool kFixed = false;
#endif

// XOR, row-major, in this configuration's values (fixed point: the default
// multiplier 256 stands for 1.0).
const pelk::value kOne = kFixed ? 256 : 1;
const std::vector<pelk::value> kXorInputs = {0, 0, 0, kOne, kOne, 0, kOne, kOne};
const std::vector<pelk::value> kXorOutputs = {0, kOne, kOne, 0};

// Saves the network, reads the file back byte for byte and deletes it, so tests can compare whole
// networks as strings. An empty result means that saving or reopening failed.
std::string saved(pelk::network &net) {
    std::string text;
    // ctest runs every test in a process of its own, in parallel: the file
    // name carries the test, the standard and the configuration.
    static int saves = 0;
    // The first save of a C++17 floating run ends in, for example, _201703_floating_0.net; the
    // counter keeps several saves within one test apart.
    const std::string path = std::string(PELK_TEST_TMP_DIR) + "/cpp_layer_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                             std::to_string(__cplusplus) + (kFixed ? "_fixed_" : "_floating_") +
                             std::to_string(saves++) + ".net";
    if (!net.save(path.c_str())) return text;
    if (std::FILE *in = std::fopen(path.c_str(), "rb")) {
        // c is an int so that EOF stays distinct from a byte of value 255.
        for (int c; (c = std::fgetc(in)) != EOF;) text.push_back(static_cast<char>(c));
        std::fclose(in);
    }
    std::remove(path.c_str());
    return text;
}

}  // namespace

TEST(CppLayer, SpanTakesArraysContainersAndConstViews) {
    uint32_t array[3] = {1, 2, 3};
    std::vector<uint32_t> vector = {4, 5};
    const std::array<uint32_t, 2> fixed_array = {{6, 7}};
    pelk::span<uint32_t> a(array);
    pelk::span<const uint32_t> b(vector);
    pelk::span<const uint32_t> c(fixed_array);
    // A span of mutable elements converts to a read-only one over the same array; the sum 1 + 2 +
    // 3 is taken before a[0] is changed.
    pelk::span<const uint32_t> d = a;
    EXPECT_EQ(a.size(), 3u);
    EXPECT_EQ(b[1], 5u);
    EXPECT_EQ(c.size(), 2u);
    uint32_t sum = 0;
    for (uint32_t x : d) sum += x;
    EXPECT_EQ(sum, 6u);
    // The write must show up in the array itself, which proves that the span refers to the
    // elements and does not copy them.
    a[0] = 9;
    EXPECT_EQ(array[0], 9u);
    EXPECT_TRUE(pelk::span<const uint32_t>().empty());
}

TEST(CppLayer, VersionAndLastError) {
    EXPECT_STREQ(pelk::version(), PELK_VERSION_STRING);
    EXPECT_EQ(pelk::version_number(), static_cast<uint32_t>(PELK_VERSION_NUMBER));
    pelk::reset_last_error();
    EXPECT_EQ(pelk::last_error_code(), PELK_E_NONE);
    // The text after a reset is an empty string, not a null pointer.
    EXPECT_STREQ(pelk::last_error_text(), "");
    // The refusal's line goes to standard error; the code is what counts.
    const pelk::network missing = pelk::network::load("/nonexistent-folder/x.net");
    EXPECT_FALSE(missing);
    EXPECT_EQ(pelk::last_error_code(), PELK_E_OPEN_CONFIG_READ);
    // A set without inputs and outputs is refused, and its code must replace the one left by the
    // failed load. Neither call yields a usable object, so the error is read from the library-wide
    // record.
    const pelk::train_data refused = pelk::train_data::create(5, 0, 0);
    EXPECT_FALSE(refused);
    EXPECT_EQ(pelk::last_error_code(), PELK_E_INVALID_ARGUMENT);
    pelk::reset_last_error();
}

TEST(CppLayer, DataFromArraysAndSubsets) {
    pelk::train_data data = pelk::train_data::from_arrays(4, 2, kXorInputs, 1, kXorOutputs);
    ASSERT_TRUE(data);
    EXPECT_EQ(data.size(), 4u);
    // Pattern 3, input 1 is element 3 * 2 + 1 = 7 of kXorInputs.
    EXPECT_EQ(data.input(3)[1], kOne);
    EXPECT_EQ(data.output(1)[0], kOne);
    // Lengths that do not match the shape give an empty handle, not a read
    // past the arrays.
    EXPECT_FALSE(pelk::train_data::from_arrays(5, 2, kXorInputs, 1, kXorOutputs));
    // Four patterns of two outputs need 8 values and kXorOutputs has 4; the call before needs 10
    // inputs and has 8.
    EXPECT_FALSE(pelk::train_data::from_arrays(4, 2, kXorInputs, 2, kXorOutputs));

    // Takes patterns 2 and 3, so the tail's pattern 0 is {kOne, 0} and its pattern 1 has output 0.
    pelk::train_data tail = data.subset(2, 2);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail.input(0)[0], kOne);
    EXPECT_EQ(tail.output(1)[0], 0);
    data.set_error_log(nullptr);
    // Patterns 3 and 4 are asked for but the last one is 3; the refusal is recorded on the source
    // set, since no subset exists to carry it.
    EXPECT_FALSE(data.subset(3, 2));
    EXPECT_EQ(data.error_code(), PELK_E_INVALID_ARGUMENT);

    pelk::train_data zeros = pelk::train_data::create(2, 3, 1);
    ASSERT_TRUE(zeros);
    EXPECT_EQ(zeros.input(1)[2], 0);
}

TEST(CppLayer, WeightsAndTopology) {
    pelk::set_random_seed(11);
    pelk::network net = pelk::network::create({2, 3, 1});
    ASSERT_TRUE(net);
    ASSERT_EQ(net.num_layers(), 3u);
    std::array<uint32_t, 3> layers{};
    ASSERT_TRUE(net.layer_sizes(layers));
    EXPECT_EQ(layers, (std::array<uint32_t, 3>{{2, 3, 1}}));
    // The span carries its length, so two slots for three layers are refused.
    std::array<uint32_t, 2> short_layers{};
    EXPECT_FALSE(net.layer_sizes(short_layers));

    std::vector<pelk::value> weights(net.total_connections());
    ASSERT_TRUE(net.get_weights(weights));
    std::vector<uint32_t> sources(weights.size()), targets(weights.size());
    ASSERT_TRUE(net.get_connections(sources, targets));
    // An empty span for the targets is accepted, so a caller can ask for the sources alone.
    ASSERT_TRUE(net.get_connections(sources, {}));
    // Connection 4 is named by its two neurons, while the weight arrays use its position. The
    // value 3 is exact in both configurations, so the comparison below can be exact.
    EXPECT_TRUE(net.set_weight(sources[4], targets[4], 3));
    std::vector<pelk::value> changed(weights.size());
    ASSERT_TRUE(net.get_weights(changed));
    weights[4] = 3;
    // Comparing the whole array shows that entry 4 changed and that no other weight did.
    EXPECT_EQ(changed, weights);

    net.set_error_log(nullptr);
    // One value more than the 13 connections, which must be refused for writing and for reading
    // alike.
    std::vector<pelk::value> wrong(weights.size() + 1);
    EXPECT_FALSE(net.set_weights(wrong));
    EXPECT_FALSE(net.get_weights(wrong));
    // No connection runs from neuron 0 to itself, so there is no weight to set.
    EXPECT_FALSE(net.set_weight(0, 0, 1));
    EXPECT_EQ(net.error_code(), PELK_E_INVALID_ARGUMENT);

    // A second network given the first one's weights is the same network.
    pelk::network copy = pelk::network::create({2, 3, 1});
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy.set_weights(weights));
    EXPECT_EQ(saved(copy), saved(net));
    // The seed is library-wide state, so it is undone once the networks have been created.
    pelk::use_system_random();
}

TEST(CppLayer, SeedGivesTheSameNetworkTwice) {
    std::string first;
    for (int round = 0; round < 2; ++round) {
        // Seeding belongs inside the loop: without it the second network would continue the random
        // sequence and start from other weights.
        pelk::set_random_seed(99);
        pelk::network net = pelk::network::create({3, 4, 2}, 0.6f);
        ASSERT_TRUE(net);
        if (round == 0)
            first = saved(net);
        else
            EXPECT_EQ(saved(net), first);
    }
    pelk::use_system_random();
    // Two failed saves would both give an empty string and compare equal, so this rules that out.
    EXPECT_NE(first, "");
}

TEST(CppLayer, MessageStream) {
    std::FILE *log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    pelk::set_message_stream(log);
    EXPECT_EQ(pelk::message_stream(), log);
    pelk::network net = pelk::network::create({2, 2, 1});
    ASSERT_TRUE(net);
    pelk_print_parameters(net.get());
    // The library must let go of the temporary file before it is closed below, or later messages
    // would go to a closed stream.
    pelk::set_message_stream(stdout);
    // A position past 0 shows that the parameters were written to this stream.
    EXPECT_GT(std::ftell(log), 0L);
    std::fclose(log);
}

#ifndef PELK_FIXED
TEST(CppLayer, TrainingWithACapturingProgressFunction) {
    pelk::train_data data = pelk::train_data::from_arrays(4, 2, kXorInputs, 1, kXorOutputs);
    ASSERT_TRUE(data);
    pelk::set_random_seed(5);
    pelk::network net = pelk::network::create({2, 4, 1});
    // The seed matters only for the initial weights, and undoing it before the assertion leaves
    // nothing behind if creation failed.
    pelk::use_system_random();
    ASSERT_TRUE(net);
    std::vector<uint32_t> epochs;
    // The negative start value shows whether the progress function was ever called.
    float last_error = -1.0f;
    // The lambda captures local variables by reference, which a plain C function pointer could not
    // do; returning false ends the training.
    net.train_with_progress(data, 1000, 10, 0.0f, [&](uint32_t epoch, float error) {
        epochs.push_back(epoch);
        last_error = error;
        return epoch < 30;  // stop at the report of epoch 30
    });
    // Reports come at epoch 1 and then at each multiple of 10. At 30 the test 30 < 30 is false, so
    // training stops far short of 1000 epochs.
    EXPECT_EQ(epochs, (std::vector<uint32_t>{1, 10, 20, 30}));
    EXPECT_GE(last_error, 0.0f);
}
#endif
