// The packed copy of a network's weights: when the forward pass builds and
// takes it, and that no change of a weight leaves a pass reading the old
// copy. The packed kernel's sums themselves are checked against the plain
// loop in exactness_test.cpp.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/allocation.hpp"
#include "execution/packed_weights.hpp"
#include "support/test_support.hpp"
#include "support/training_test_support.hpp"

namespace {

using pelk_testing::NetworkPtr;

bool packed_now(pelk_network *net) { return pelk::execution::packed_weights_of(net).current; }

// 1.0 in the network's units.
pelk_value unit_of(const pelk_network *net) {
#ifdef PELK_FIXED
    return static_cast<pelk_value>(pelk_get_multiplier(net));
#else
    (void)net;
    return 1.0;
#endif
}

std::vector<pelk_value> input_of(const pelk_network *net, uint32_t seed) {
    std::vector<pelk_value> input(net->num_input);
    for (uint32_t i = 0; i < net->num_input; ++i) {
        const double x = static_cast<double>((i * 37 + seed * 11) % 17) / 17.0 - 0.5;
#ifdef PELK_FIXED
        input[i] = static_cast<pelk_value>(x * static_cast<double>(pelk_get_multiplier(net)));
#else
        input[i] = static_cast<pelk_value>(x);
#endif
    }
    return input;
}

std::vector<pelk_value> run(pelk_network *net, const std::vector<pelk_value> &input) {
    const pelk_value *out = pelk_run(net, input.data());
    return std::vector<pelk_value>(out, out + net->num_output);
}

TEST(PackedWeights, BuiltOnTheSecondPassOverUnchangedWeights) {
    NetworkPtr net = pelk_testing::seeded_network({7, 20, 9, 3}, 3);
    ASSERT_NE(net, nullptr);
    const std::vector<pelk_value> input = input_of(net.get(), 1);
    EXPECT_FALSE(packed_now(net.get()));
    run(net.get(), input);
    EXPECT_FALSE(packed_now(net.get())) << "packed on the first pass";
    run(net.get(), input);
    EXPECT_TRUE(packed_now(net.get()));
    pelk_set_weight(net.get(), 0, 8, 1);
    EXPECT_FALSE(packed_now(net.get())) << "still taken as current after a weight changed";
    run(net.get(), input);
    EXPECT_FALSE(packed_now(net.get()));
    run(net.get(), input);
    EXPECT_TRUE(packed_now(net.get()));
}

// A network of the same shape, functions and weights that has never been
// run: its first pass reads the row-major weights.
NetworkPtr fresh_copy(pelk_network *net, const std::vector<uint32_t> &layers, bool shortcut) {
    NetworkPtr copy(shortcut ? pelk_create_shortcut_array(0.7f, static_cast<uint32_t>(layers.size()), layers.data())
                             : pelk_create_array(1.0f, 0.7f, static_cast<uint32_t>(layers.size()), layers.data()));
    if (copy == nullptr) return copy;
    pelk_set_activation_function_hidden(copy.get(), pelk_get_activation_function_hidden(net));
    pelk_set_activation_function_output(copy.get(), pelk_get_activation_function_output(net));
    const std::vector<pelk_value> weights = pelk_testing::weights_of(net);
    pelk_set_weights(copy.get(), weights.data(), static_cast<uint32_t>(weights.size()));
    return copy;
}

struct Change {
    const char *name;
    std::function<void(pelk_network *, pelk_train_data *)> apply;
};

#ifndef PELK_FIXED
// Runs the network between epochs, twice, as a caller's report might: those
// passes must not pack weights that the next epoch changes.
int run_twice(uint32_t, float) { return 0; }
pelk_network *g_reported = nullptr;
int run_between_epochs(uint32_t, float) {
    const std::vector<pelk_value> input = input_of(g_reported, 5);
    run(g_reported, input);
    run(g_reported, input);
    return 0;
}
int run_in_progress(pelk_network *net, const pelk_train_data *, uint32_t, float, void *) {
    const std::vector<pelk_value> input = input_of(net, 6);
    run(net, input);
    run(net, input);
    return 0;
}
#endif

std::vector<Change> every_change() {
    std::vector<Change> changes = {
        {"pelk_set_weight",
         [](pelk_network *net, pelk_train_data *) {
             // The bias of the last hidden layer into the first output.
             const pelk_neuron *block = net->layer_begin->neuron_begin;
             const auto bias = static_cast<uint32_t>((net->layer_end - 2)->neuron_end - 1 - block);
             const auto output = static_cast<uint32_t>((net->layer_end - 1)->neuron_begin - block);
             pelk_set_weight(net, bias, output, static_cast<pelk_value>(-6 * unit_of(net)));
         }},
        {"pelk_set_weights",
         [](pelk_network *net, pelk_train_data *) {
             std::vector<pelk_value> w = pelk_testing::weights_of(net);
             for (pelk_value &v : w) v = -v;
             pelk_set_weights(net, w.data(), static_cast<uint32_t>(w.size()));
         }},
        {"pelk_randomize_weights",
         [](pelk_network *net, pelk_train_data *) {
             pelk_randomize_weights(net, -unit_of(net), unit_of(net));
         }},
        {"pelk_init_weights", [](pelk_network *net, pelk_train_data *data) { pelk_init_weights(net, data); }},
    };
#ifndef PELK_FIXED
    const auto epoch_of = [](pelk_training_algorithm algorithm) {
        return [algorithm](pelk_network *net, pelk_train_data *data) {
            pelk_set_training_algorithm(net, algorithm);
            pelk_train_epoch(net, data);
        };
    };
    const std::vector<Change> training = {
        {"pelk_train",
         [](pelk_network *net, pelk_train_data *data) { pelk_train(net, data->inputs[0], data->outputs[0]); }},
        {"pelk_train_epoch, incremental", epoch_of(PELK_TRAIN_INCREMENTAL)},
        {"pelk_train_epoch, batch", epoch_of(PELK_TRAIN_BATCH)},
        {"pelk_train_epoch, RPROP", epoch_of(PELK_TRAIN_RPROP)},
        {"pelk_train_epoch, Quickprop", epoch_of(PELK_TRAIN_QUICKPROP)},
        {"pelk_train_epoch, Adam", epoch_of(PELK_TRAIN_ADAM)},
        {"pelk_train_on_data", [](pelk_network *net, pelk_train_data *data) { pelk_train_on_data(net, data, 3, 0, 0); }},
        {"pelk_train_on_data_callback, running the network between epochs",
         [](pelk_network *net, pelk_train_data *data) {
             g_reported = net;
             pelk_train_on_data_callback(net, data, 4, 1, 0, run_between_epochs);
             pelk_train_on_data_callback(net, data, 2, 1, 0, run_twice);
         }},
        {"pelk_train_on_data_progress, running the network between epochs",
         [](pelk_network *net, pelk_train_data *data) {
             pelk_train_on_data_progress(net, data, 4, 1, 0, run_in_progress, nullptr);
         }},
    };
    changes.insert(changes.end(), training.begin(), training.end());
#endif
    return changes;
}

// Every function that changes weights, on a layered and a shortcut network
// whose weights are packed before it: the passes after it give what a
// network that has never been run gives for the new weights, bit for bit,
// and differ from the passes before it.
TEST(PackedWeights, EveryWeightChangeReachesTheNextPass) {
    for (const bool shortcut : {false, true}) {
        const std::vector<uint32_t> layers = shortcut ? std::vector<uint32_t>{4, 9, 3}
                                                      : std::vector<uint32_t>{4, 21, 10, 3};
        for (const Change &change : every_change()) {
            const std::string what = std::string(change.name) + (shortcut ? ", shortcut network" : ", layered network");
            NetworkPtr net(shortcut ? pelk_create_shortcut_array(0.7f, 3, layers.data())
                                    : pelk_create_array(1.0f, 0.7f, 4, layers.data()));
            ASSERT_NE(net, nullptr);
            pelk_set_activation_function_hidden(net.get(), PELK_SIGMOID_SYMMETRIC);
            pelk_set_activation_function_output(net.get(), PELK_SIGMOID);
            const double one = static_cast<double>(unit_of(net.get()));
            const auto v = [one](std::initializer_list<double> xs) {
                std::vector<pelk_value> out;
                for (double x : xs) out.push_back(static_cast<pelk_value>(x * one));
                return out;
            };
            pelk_testing::HandData data(4, 3,
                                        {{v({0.5, -0.25, 0.75, 0.125}), v({1, 0, 1})},
                                         {v({-0.5, 0.25, -0.75, 1}), v({0, 1, 0})},
                                         {v({0.25, 0.5, -1, -0.125}), v({1, 1, 0})}});
            const std::vector<pelk_value> input = input_of(net.get(), 2);
            run(net.get(), input);
            const std::vector<pelk_value> before = run(net.get(), input);
            ASSERT_TRUE(packed_now(net.get())) << what;

            change.apply(net.get(), data.get());

            NetworkPtr copy = fresh_copy(net.get(), layers, shortcut);
            ASSERT_NE(copy, nullptr);
            const std::vector<pelk_value> expected = run(copy.get(), input);
            EXPECT_NE(std::memcmp(expected.data(), before.data(), sizeof(pelk_value) * expected.size()), 0)
                << what << ": the weights did not change";
            for (int pass = 0; pass < 3; ++pass)
                EXPECT_EQ(std::memcmp(run(net.get(), input).data(), expected.data(), sizeof(pelk_value) * 3), 0)
                    << what << ", pass " << pass;
            EXPECT_TRUE(packed_now(net.get())) << what;
            EXPECT_EQ(net->error.error_code, PELK_E_NONE) << what;
        }
    }
}

#ifndef PELK_FIXED

// Without memory for the copy the passes read the rows, with the same
// results and no error; the copy is not tried again on every pass.
TEST(PackedWeights, NoMemoryForTheCopyLeavesTheRows) {
    NetworkPtr net = pelk_testing::seeded_network({6, 30, 4}, 9);
    ASSERT_NE(net, nullptr);
    const std::vector<pelk_value> input = input_of(net.get(), 3);
    const std::vector<pelk_value> first = run(net.get(), input);
    pelk::fail_allocation_after(1);
    const std::vector<pelk_value> second = run(net.get(), input);
    pelk::fail_allocation_after(0);
    EXPECT_FALSE(packed_now(net.get()));
    EXPECT_EQ(std::memcmp(first.data(), second.data(), sizeof(pelk_value) * first.size()), 0);
    EXPECT_EQ(net->error.error_code, PELK_E_NONE);
    pelk::allocations_counted();
    run(net.get(), input);
    EXPECT_EQ(pelk::allocations_counted(), 0) << "the copy was tried again";
    EXPECT_FALSE(packed_now(net.get()));
}

// Networks the copy would make too large run from their rows.
TEST(PackedWeights, NetworksBeyondTheLimitAreNotPacked) {
    // 2049 * 2048 weights in the first layer alone pass the limit.
    NetworkPtr net = pelk_testing::seeded_network({2048, 2048, 1}, 4);
    ASSERT_NE(net, nullptr);
    const std::vector<pelk_value> input = input_of(net.get(), 4);
    run(net.get(), input);
    run(net.get(), input);
    EXPECT_FALSE(packed_now(net.get()));
}

#endif

}  // namespace
