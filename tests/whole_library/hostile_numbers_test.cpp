// Numbers no sane caller passes but some caller will: NaN, infinities, the
// ends of the integer range, zero and negative steepness, sizes that do not
// fit in memory. None may crash, hang or trap (the sanitized build turns
// every undefined operation into a failure), and what comes out must still
// make sense where it can: an activation stays within its limits, a file
// written with such numbers ends and reads back, a driver stops.
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "execution/activation.hpp"
#include "common/value.hpp"
#include "files/train_data_record.hpp"
#include "network/network_record.hpp"
#include "common/random_source.hpp"
#include "support/test_support.hpp"
#include "support/training_test_support.hpp"

using namespace pelk_testing;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();

// Values of the configuration at their most hostile.
#ifdef PELK_FIXED
std::vector<pelk_value> hostile_values() { return {0, 1, -1, 256, 257, -257, INT32_MAX, INT32_MIN, 1 << 30, -(1 << 30)}; }
std::vector<pelk_value> hostile_steepness() { return {128, 0, -128, 1, -1, INT32_MAX, INT32_MIN}; }
constexpr pelk_value kSmallInput = 100;
pelk_value negated(pelk_value x) { return pelk::wrap_sub(0, x); }
#else
std::vector<pelk_value> hostile_values() {
    return {0.0, -0.0, 1.0, -1.0, kNaN, -kNaN, kInf, -kInf, 1e300, -1e300, 5e-324, 1e-300};
}
std::vector<pelk_value> hostile_steepness() { return {0.5, 0.0, -0.5, kNaN, kInf, -kInf, 1e-300, 1e300, 5e-324}; }
constexpr pelk_value kSmallInput = 0.5;
pelk_value negated(pelk_value x) { return -x; }
#endif

NetworkPtr quiet_network(std::initializer_list<uint32_t> sizes, float connection_rate = 1.0f) {
    NetworkPtr net = seeded_network(sizes, 3, connection_rate, kFixed ? 200 : 2.0);
    pelk_set_error_log(&net->error, nullptr);
    return net;
}

// The limits an output of each activation function keeps: NaN is allowed
// (the floating sigmoids of a NaN sum or a zero steepness give it), anything
// else must lie within them. Functions without limits give no bounds.
bool within_limits(uint32_t function, pelk_value out, pelk_value one) {
    if constexpr (!kFixed)
        if (std::isnan(out)) return true;
    switch (function) {
        case PELK_THRESHOLD:
            return out == 0 || out == one;
        case PELK_THRESHOLD_SYMMETRIC:
            return out == -one || out == one;
        case PELK_SIGMOID:
        case PELK_SIGMOID_STEPWISE:
            return out >= 0 && out <= one;
        case PELK_SIGMOID_SYMMETRIC:
        case PELK_SIGMOID_SYMMETRIC_STEPWISE:
            return out >= -one && out <= one;
        default:
            return true;
    }
}

}  // namespace

// Every function (those that cannot be evaluated too) with every hostile
// steepness, on every hostile input, through a hidden and an output layer.
TEST(HostileNumbers, EveryActivationKeepsItsLimits) {
    NetworkPtr net = quiet_network({2, 2, 1});
    const pelk_value one = pelk::one_of(net.get());
    std::string printed;
    for (uint32_t function = 0; function <= 11; ++function) {
        for (pelk_value steepness : hostile_steepness()) {
            pelk_set_activation_function_hidden(net.get(), static_cast<pelk_activation_function>(function));
            pelk_set_activation_function_output(net.get(), static_cast<pelk_activation_function>(function));
            pelk_set_activation_steepness_hidden(net.get(), steepness);
            pelk_set_activation_steepness_output(net.get(), steepness);
            for (pelk_value x : hostile_values()) {
                const pelk_value input[2] = {x, negated(x)};
                printed += capture_stdout([&] {
                    const pelk_value *out = pelk_run(net.get(), input);
                    EXPECT_TRUE(within_limits(function, out[0], one))
                        << "function " << function << ", steepness " << steepness << ", input " << x << ": "
                        << out[0];
                });
            }
        }
    }
    // The fixed-point pass warns about the inputs beyond one and goes on.
    EXPECT_EQ(printed.find("Warning") != std::string::npos, kFixed);
}

TEST(HostileNumbers, WeightsOfAnyValueRunSaveAndLoad) {
    for (pelk_value weight : hostile_values()) {
        SCOPED_TRACE("weight " + std::to_string(weight));
        NetworkPtr net = quiet_network({2, 3, 1});
        std::vector<pelk_value> weights = weights_of(net.get());
        for (size_t k = 0; k < weights.size(); k += 2) weights[k] = weight;
        set_weights(net.get(), weights);
        const pelk_value input[2] = {kSmallInput, -kSmallInput};
        pelk_test(net.get(), input, input);

        // Saving ends, in both forms, and the network comes back as it was.
        const std::string path = temp_path("net");
        pelk_save(net.get(), path.c_str());
        NetworkPtr loaded(pelk_create_from_file(path.c_str()));
        ASSERT_NE(loaded, nullptr);
        const std::vector<pelk_value> back = weights_of(loaded.get());
        ASSERT_EQ(back.size(), weights.size());
        for (size_t k = 0; k < weights.size(); ++k) {
            if constexpr (!kFixed) {
                if (std::isnan(weights[k])) {
                    EXPECT_TRUE(std::isnan(back[k]));
                    continue;
                }
            }
            EXPECT_EQ(back[k], weights[k]);
        }
        const int32_t decimal_point = pelk_save_to_fixed(net.get(), temp_path("fixed.net").c_str());
        EXPECT_GE(decimal_point, 0);
        EXPECT_LE(decimal_point, 15);
        EXPECT_EQ(net->error.error_code, PELK_E_NONE);
        // Without a finite sum of weights there are no integer bits to keep.
        if constexpr (!kFixed) {
            if (!std::isfinite(weight)) {
                EXPECT_EQ(decimal_point, 0);
            }
        }

        const std::string grid = capture_stdout([&] { pelk_print_connections(net.get()); });
        EXPECT_EQ(grid.find_first_not_of("Layer/Neuron 0123456789L\n.abcdefghijklmnopqrstuvwxyz"), std::string::npos)
            << grid;
    }
}

TEST(HostileNumbers, WeightInitialisationFromHostileData) {
    for (pelk_value low : hostile_values()) {
        for (pelk_value high : hostile_values()) {
            NetworkPtr net = quiet_network({2, 3, 1});
            HandData data(2, 1, {{{low, high}, {0}}, {{high, low}, {0}}});
            pelk_init_weights(net.get(), data.get());
            pelk_randomize_weights(net.get(), low, high);
            if constexpr (kFixed) {
                // Raw bounds: every draw stays between them.
                for (pelk_value w : weights_of(net.get())) {
                    EXPECT_GE(w, std::min(low, high));
                    EXPECT_LE(w, std::max(low, high));
                }
            }
        }
    }
}

TEST(HostileNumbers, TrainingDataOfAnyValueIsWrittenAndReadBack) {
    const std::vector<pelk_value> values = hostile_values();
    DataPtr data(pelk::files::new_train_data(1, static_cast<uint32_t>(values.size()), 1));
    for (size_t k = 0; k < values.size(); ++k) data->inputs[0][k] = values[k];
    const std::string path = temp_path("data");
    pelk_save_train(data.get(), path.c_str());
    DataPtr back(pelk_read_train_from_file(path.c_str()));
    ASSERT_NE(back, nullptr);
    for (size_t k = 0; k < values.size(); ++k) {
        const pelk_value x = values[k], y = back->inputs[0][k];
        if constexpr (kFixed) {
            EXPECT_EQ(y, x);
        } else if (std::isnan(x)) {
            EXPECT_TRUE(std::isnan(y));
        } else if (std::isinf(x)) {
            EXPECT_EQ(y, x);
        } else {
            // Six decimals: the tiny ones become 0, the others come back.
            EXPECT_NEAR(y, x, 1e-6) << x;
        }
    }

    // The scaled-integer form of every value, with every decimal point, the
    // meaningless ones (32 and more) included.
    for (uint32_t decimal_point : {0u, 8u, 15u, 30u, 31u, 32u, 1000u}) {
        pelk_save_train_to_fixed(data.get(), path.c_str(), decimal_point);
        EXPECT_EQ(data->error.error_code, PELK_E_NONE);
        DataPtr scaled(pelk_read_train_from_file(path.c_str()));
        ASSERT_NE(scaled, nullptr) << decimal_point;
        if constexpr (!kFixed) {
            EXPECT_EQ(scaled->inputs[0][6], INT32_MAX);   // +inf
            EXPECT_EQ(scaled->inputs[0][7], INT32_MIN);   // -inf
            EXPECT_EQ(scaled->inputs[0][8], INT32_MAX);   // 1e300
            EXPECT_EQ(scaled->inputs[0][2], decimal_point >= 30 ? 1 << 30 : double(1u << decimal_point));
        }
    }
}

TEST(HostileNumbers, FixedPointConversionsAreDefinedEverywhere) {
    EXPECT_EQ(pelk::truncate_to_int32(kNaN), 0);
    EXPECT_EQ(pelk::truncate_to_int32(kInf), INT32_MAX);
    EXPECT_EQ(pelk::truncate_to_int32(-kInf), INT32_MIN);
    EXPECT_EQ(pelk::truncate_to_int32(2147483647.9), INT32_MAX);
    EXPECT_EQ(pelk::truncate_to_int32(-2147483648.9), INT32_MIN);
    EXPECT_EQ(pelk::truncate_to_int32(-2.9), -2);
    EXPECT_EQ(pelk::fixed_multiply(INT32_MIN, INT32_MIN, 30), 0);
    EXPECT_EQ(pelk::fixed_multiply(INT32_MIN, -1, 0), INT32_MIN);
    EXPECT_EQ(pelk::wrap_add(INT32_MAX, 1), INT32_MIN);
    EXPECT_EQ(pelk::safe_divide(INT32_MIN, -1), INT32_MIN);
    EXPECT_EQ(pelk::safe_divide(5, 0), 0);
}

#ifdef PELK_FIXED

// Every decimal point the reader accepts, with hostile weights, steepness
// and inputs: the tables, the products and the sums stay defined.
TEST(HostileNumbers, FixedPointNetworksOfEveryScale) {
    for (uint32_t decimal_point : {0u, 1u, 5u, 6u, 8u, 15u, 29u, 30u}) {
        for (pelk_value weight : hostile_values()) {
            const std::string w = std::to_string(weight);
            const std::string text = "PELK_FIX_1.1\n" + std::to_string(decimal_point) +
                                     "\n3 0.7 1 0 5 3 1 -2147483648\n3 3 2 \n0 0 0 3 3 0 3 0 \n(0 " + w +
                                     ") (1 -1) (2 " + w + ") (0 2147483647) (1 " + w + ") (2 -2147483648) (3 " + w +
                                     ") (4 " + w + ") (5 1) \n";
            const std::string path = temp_path("net");
            write_file(path, text);
            NetworkPtr net(pelk_create_from_file(path.c_str()));
            ASSERT_NE(net, nullptr) << text;
            pelk_set_error_log(&net->error, nullptr);
            for (pelk_value steepness : hostile_steepness()) {
                pelk_set_activation_steepness_hidden(net.get(), steepness);
                for (pelk_value x : hostile_values()) {
                    const pelk_value input[2] = {x, x};
                    capture_stdout([&] {
                        const pelk_value *out = pelk_test(net.get(), input, input);
                        EXPECT_TRUE(within_limits(PELK_SIGMOID, out[0], pelk_get_multiplier(net.get())));
                    });
                }
            }
        }
    }
}

#else

namespace {

struct EpochCounter {
    static inline uint32_t last = 0;
    static int32_t record(uint32_t epochs, float) {
        last = epochs;
        return 0;
    }
};

}  // namespace

// Learning rates, training parameters and data of any value: every
// algorithm trains, every driver stops.
TEST(HostileNumbers, TrainingWithHostileParametersEnds) {
    const std::vector<float> rates = {0.7f, 0.0f, -1.0f, kNaNf, kInff, -kInff, 3e38f};
    for (float rate : rates) {
        for (uint32_t algorithm = 0; algorithm < 4; ++algorithm) {
            NetworkPtr net = quiet_network({2, 3, 1});
            pelk_set_training_algorithm(net.get(), static_cast<pelk_training_algorithm>(algorithm));
            pelk_set_learning_rate(net.get(), rate);
            pelk_set_quickprop_mu(net.get(), rate);
            pelk_set_quickprop_decay(net.get(), rate);
            pelk_set_rprop_increase_factor(net.get(), rate);
            pelk_set_rprop_decrease_factor(net.get(), -rate);
            pelk_set_rprop_delta_min(net.get(), rate);
            pelk_set_rprop_delta_max(net.get(), rate);
            HandData data(2, 1,
                          {{{kNaN, 1}, {1}}, {{kInf, -kInf}, {0}}, {{1e300, -1e300}, {kNaN}}, {{0, 1}, {kInf}}});
            pelk_train_on_data_callback(net.get(), data.get(), 5, 1, 0.0f, EpochCounter::record);
            EXPECT_EQ(EpochCounter::last, 5u) << "rate " << rate << ", algorithm " << algorithm;
            (void)pelk_test_data(net.get(), data.get());
        }
    }
}

// An error that is not a number is never below the desired error, so the
// driver runs to its last epoch; a desired error that is not a number stops
// nothing either; an infinite one stops after the first epoch with a
// finite error.
TEST(HostileNumbers, DriversStopWhateverTheErrors) {
    HandData data(2, 1, {{{0, 1}, {1}}, {{1, 0}, {kNaN}}});
    const struct {
        float desired_error;
        uint32_t epochs;
    } cases[] = {{0.1f, 4}, {kNaNf, 4}, {-kInff, 4}, {kInff, 4}};
    for (const auto &c : cases) {
        NetworkPtr net = quiet_network({2, 2, 1});
        EpochCounter::last = 0;
        pelk_train_on_data_callback(net.get(), data.get(), c.epochs, 1, c.desired_error, EpochCounter::record);
        EXPECT_EQ(EpochCounter::last, c.epochs) << c.desired_error;
    }
    HandData finite(2, 1, {{{0, 1}, {1}}});
    NetworkPtr net = quiet_network({2, 2, 1});
    EpochCounter::last = 0;
    pelk_train_on_data_callback(net.get(), finite.get(), 10, 1, kInff, EpochCounter::record);
    EXPECT_EQ(EpochCounter::last, 1u);
}

TEST(HostileNumbers, SteepnessOfZeroGivesTheFlatSigmoidStepwiseToo) {
    // The breakpoints would be infinite and the middle segment NaN; they are
    // held finite so that the stepwise sigmoid gives 0.5 as the exact one.
    NetworkPtr net = quiet_network({1, 1});
    pelk_set_activation_function_output(net.get(), PELK_SIGMOID_STEPWISE);
    pelk_set_activation_steepness_output(net.get(), 0.0);
    EXPECT_EQ(net->stepwise_values_output[0], -0x1p1020);
    EXPECT_EQ(net->stepwise_values_output[5], 0x1p1020);
    const pelk_value input[1] = {0.25};
    EXPECT_EQ(pelk_run(net.get(), input)[0], 0.5);
}

#endif

// Sizes whose counts do not fit 32 bits are refused before anything of that
// size is asked for.
TEST(HostileNumbers, HugeTopologiesFailWithNoMemory) {
    const struct {
        std::vector<uint32_t> sizes;
        float rate;
        bool shortcut;
    } cases[] = {
        {{UINT32_MAX, 1}, 1.0f, false},           // neurons beyond 32 bits
        {{1u << 31, 1u << 31, 1}, 1.0f, false},   // the same, by the sum
        {{100000, 100000}, 1.0f, false},          // 10^10 connections
        {{100000, 100000}, 0.5f, false},          // possible connections of a sparse layer
        {{70000, 70000, 1}, 1.0f, true},          // shortcut connections
        {{3, UINT32_MAX - 4, 1}, 1.0f, true},
    };
    for (const auto &c : cases) {
        pelk_network *net = nullptr;
        const std::string errors = capture_stderr([&] {
            net = c.shortcut ? pelk_create_shortcut_array(0.7f, static_cast<uint32_t>(c.sizes.size()), c.sizes.data())
                             : pelk_create_array(c.rate, 0.7f, static_cast<uint32_t>(c.sizes.size()), c.sizes.data());
        });
        EXPECT_EQ(net, nullptr);
        EXPECT_EQ(errors, "PELK Error 11: Unable to allocate memory.\n") << c.sizes[0];
        pelk_destroy(net);
    }

    // Training data: blocks and pair counts beyond 32 bits.
    pelk_train_data big{};
    big.num_data = 1u << 31;
    big.num_input = 1;
    big.num_output = 1;
    const std::string errors = capture_stderr([&] {
        EXPECT_EQ(pelk_merge_train_data(&big, &big), nullptr);
        big.num_input = 2;
        EXPECT_EQ(pelk_duplicate_train_data(&big), nullptr);
        EXPECT_EQ(pelk::files::new_train_data(UINT32_MAX, UINT32_MAX, 1), nullptr);
    });
    EXPECT_EQ(errors, "PELK Error 11: Unable to allocate memory.\nPELK Error 11: Unable to allocate memory.\n"
                      "PELK Error 11: Unable to allocate memory.\n");
}

// Counts that fit but bytes that do not: the allocation itself fails. Run in
// a child whose memory is limited, so that the outcome does not depend on
// the machine's memory: by its address space, or, in the sanitized build
// (which reserves terabytes of address space), by the sanitizer's own limit
// on one allocation.
TEST(HostileNumbers, HugeTopologiesFailWithNoMemoryDeathTest) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#if defined(__SANITIZE_ADDRESS__)
    const char *options = std::getenv("ASAN_OPTIONS");
    const std::string kept = options != nullptr ? options : "";
    setenv("ASAN_OPTIONS", (kept + ":allocator_may_return_null=1:max_allocation_size_mb=2048").c_str(), 1);
    const bool limit_address_space = false;
#else
    const bool limit_address_space = true;
#endif
    const auto create_in_small_memory = [limit_address_space](std::vector<uint32_t> sizes, bool shortcut) {
        if (limit_address_space) {
            const rlimit limit{std::size_t{1} << 31, std::size_t{1} << 31};
            setrlimit(RLIMIT_AS, &limit);
        }
        pelk_network *net = shortcut ? pelk_create_shortcut_array(0.7f, static_cast<uint32_t>(sizes.size()), sizes.data())
                                     : pelk_create_array(1.0f, 0.7f, static_cast<uint32_t>(sizes.size()), sizes.data());
        std::exit(net == nullptr ? 0 : 1);
    };
    const std::string no_memory = "PELK Error 11: Unable to allocate memory\\.";
    EXPECT_EXIT(create_in_small_memory({65535, 65535}, false), ::testing::ExitedWithCode(0), no_memory);
    EXPECT_EXIT(create_in_small_memory({1u << 30, 1}, false), ::testing::ExitedWithCode(0), no_memory);
    EXPECT_EXIT(create_in_small_memory({20000, 20000, 1}, true), ::testing::ExitedWithCode(0), no_memory);
#if defined(__SANITIZE_ADDRESS__)
    if (options != nullptr)
        setenv("ASAN_OPTIONS", kept.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
#endif
}
