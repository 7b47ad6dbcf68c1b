// Activation names, stepwise table rebuilds and the activation step, in both
// numeric configurations.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "execution/activation.hpp"
#include "execution/activation_table.hpp"
#include "network/network_record.hpp"
#include "support/test_support.hpp"

using namespace pelk_testing;

namespace {

// A bare record with its defaults: enough for the rebuilds and the step.
NetworkPtr new_record() { return NetworkPtr(pelk::network::new_network_record(0.7f, 2)); }

// The output table of the record after a rebuild for function f and
// steepness s, as the step would read it.
pelk::execution::ActivationSetting output_setting(pelk_network *net, pelk_activation_function f, pelk_value s) {
    // The rebuild reads the function and the steepness from the record, so both are written before
    // it runs, and the setting is fetched last, once the table is in place. The record keeps the
    // new function and steepness afterwards; a later call on the same record starts from what this
    // one left, which some tests below use on purpose.
    net->activation_function_output = f;
    net->activation_steepness_output = s;
    pelk::execution::rebuild_stepwise_output(net);
    return pelk::execution::output_activation_setting(net);
}

// Runs one activation step and hands back its result. The helper returns a value, so it can use
// EXPECT but not ASSERT: when the step refuses the function, the test is marked as failed and the
// caller still gets the 0 that value started with.
pelk_value step(const pelk_network *net, const pelk::execution::ActivationSetting &setting, pelk_value sum) {
    pelk_value value = 0;
    EXPECT_TRUE(pelk::execution::activation_step(net, setting, sum, &value));
    return value;
}

}  // namespace

// The position of a name in this list is its numeric function value, so the list pins the
// numbering as well as the spelling. Reordering the enumeration breaks this test even if no name
// changes.
TEST(ActivationNames, FourteenNamesAndNothingBeyond) {
    const char *expected[] = {"PELK_LINEAR",
                              "PELK_THRESHOLD",
                              "PELK_THRESHOLD_SYMMETRIC",
                              "PELK_SIGMOID",
                              "PELK_SIGMOID_STEPWISE",
                              "PELK_SIGMOID_SYMMETRIC",
                              "PELK_SIGMOID_SYMMETRIC_STEPWISE",
                              "PELK_GAUSSIAN",
                              "PELK_GAUSSIAN_STEPWISE",
                              "PELK_ELLIOT",
                              "PELK_ELLIOT_SYMMETRIC",
                              "PELK_RELU",
                              "PELK_LEAKY_RELU",
                              "PELK_SOFTMAX"};
    for (uint32_t f = 0; f < 14; ++f) {
        ASSERT_NE(pelk::execution::activation_function_name(f), nullptr) << f;
        EXPECT_STREQ(pelk::execution::activation_function_name(f), expected[f]);
    }
    // 14 is the first value past the end and UINT32_MAX the last one a uint32_t can hold. A bound
    // that is off by one shows at the former, and one computed on a signed value shows at the
    // latter.
    for (uint32_t f : {14u, 15u, 1000u, UINT32_MAX}) EXPECT_EQ(pelk::execution::activation_function_name(f), nullptr) << f;
}

TEST(ActivationRebuild, FunctionsWithoutATableLeaveItAlone) {
    NetworkPtr net = new_record();
    // The entries get markers, 100 to 105 for the results and 200 to 205 for the breakpoints. No
    // sigmoid table holds this mixture, so a rebuild that writes even one entry is noticed.
    for (int i = 0; i < 6; ++i) {
        net->stepwise_results_output[i] = static_cast<pelk_value>(100 + i);
        net->stepwise_values_output[i] = static_cast<pelk_value>(200 + i);
    }
    // The values left out, 3 to 6, are the four sigmoid functions, which do build a table. 14 and
    // 4000 name no function at all, and a rebuild for them must leave the markers alone just as it
    // does for the linear or threshold functions.
    for (uint32_t f : {0u, 1u, 2u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 4000u}) {
        net->activation_function_output = static_cast<pelk_activation_function>(f);
        pelk::execution::rebuild_stepwise_output(net.get());
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(net->stepwise_results_output[i], static_cast<pelk_value>(100 + i)) << f;
            EXPECT_EQ(net->stepwise_values_output[i], static_cast<pelk_value>(200 + i)) << f;
        }
    }
}

TEST(ActivationRebuild, HiddenAndOutputTablesAreIndependent) {
    NetworkPtr net = new_record();
    net->activation_function_hidden = PELK_SIGMOID_SYMMETRIC_STEPWISE;
    pelk::execution::rebuild_stepwise_hidden(net.get());
    pelk::execution::rebuild_stepwise_output(net.get());
    pelk_value hidden[6];
    std::memcpy(hidden, net->stepwise_values_hidden, sizeof hidden);
    // The output side keeps its default function, the plain stepwise sigmoid, whose first result
    // is near the lower limit 0, while the symmetric one starts near -1. In floating point that is
    // 0.005 against -0.99. Equal entries would mean that one rebuild had written over the table of
    // the other.
    EXPECT_NE(net->stepwise_results_hidden[0], net->stepwise_results_output[0]);

    // Doubling the steepness halves the distance of the output breakpoints from zero, so this
    // second rebuild writes different numbers. The bytes saved from the hidden table must survive
    // it unchanged.
    net->activation_steepness_output = net->activation_steepness_output * 2;
    pelk::execution::rebuild_stepwise_output(net.get());
    EXPECT_EQ(std::memcmp(hidden, net->stepwise_values_hidden, sizeof hidden), 0);
}

TEST(ActivationStep, FunctionsWithoutAnEvaluationKeepTheValue) {
    NetworkPtr net = new_record();
    // 7 to 10 are the Gaussian and Elliot functions: they have names, but the step has no
    // evaluation for them. The values from 14 up have neither, and the step must answer both
    // groups in the same way.
    std::vector<uint32_t> unavailable = {7, 8, 9, 10, 14, 1000, UINT32_MAX};
    // What the step supports depends on the numeric configuration. In fixed point it refuses the
    // linear function and softmax too, so both join the list in that build alone.
    if constexpr (kFixed) unavailable.push_back(PELK_LINEAR);
    if constexpr (kFixed) unavailable.push_back(PELK_SOFTMAX);
    for (uint32_t f : unavailable) {
        pelk::execution::ActivationSetting setting = pelk::execution::output_activation_setting(net.get());
        // The function is replaced in the local setting and the record stays as it was, which
        // shows that the step chooses by the setting it is given.
        setting.function = f;
        // 42 marks the target. Returning false must go together with leaving it untouched, because
        // the forward pass relies on that: a neuron whose function is unavailable keeps its former
        // value.
        pelk_value value = 42;
        EXPECT_FALSE(pelk::execution::activation_step(net.get(), setting, 0, &value)) << f;
        EXPECT_EQ(value, 42) << f;
    }
}

#ifndef PELK_FIXED

TEST(ActivationRebuildFloating, DefaultSigmoidStepwiseTable) {
    NetworkPtr net = new_record();
    pelk::execution::rebuild_stepwise_output(net.get());
    const double y[6] = {0.005, 0.05, 0.25, 0.75, 0.95, 0.995};
    // The breakpoints are the inverse of the sigmoid at the results in y. With a steepness of 0.5
    // the curve is 1 / (1 + exp(-x)), so x = ln(y / (1 - y)): for y = 0.005 that is ln(0.005 /
    // 0.995) = -ln(199), and for y = 0.25 it is -ln(3).
    const double near[6] = {-std::log(199.0), -std::log(19.0), -std::log(3.0),
                            std::log(3.0),    std::log(19.0),  std::log(199.0)};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(net->stepwise_results_output[i], y[i]);
        // Bit for bit what the stated operations give ...
        EXPECT_EQ(net->stepwise_values_output[i], (std::log(1.0 / y[i] - 1.0) / -2.0) / 0.5) << i;
        // ... which is +-ln(199), ln(19), ln(3) up to rounding.
        EXPECT_NEAR(net->stepwise_values_output[i], near[i], 1e-12) << i;
    }
}

TEST(ActivationRebuildFloating, SymmetricTables) {
    const double y[6] = {-0.99, -0.9, -0.5, 0.5, 0.9, 0.99};
    // These are the same distances as for the plain sigmoid, because the symmetric curve inverts
    // to ln((1 + y) / (1 - y)) at this steepness: y = 0.99 gives ln(1.99 / 0.01) = ln(199), and y
    // = 0.5 gives ln(1.5 / 0.5) = ln(3).
    const double near[6] = {-std::log(199.0), -std::log(19.0), -std::log(3.0),
                            std::log(3.0),    std::log(19.0),  std::log(199.0)};
    // Both symmetric functions build the whole table, breakpoints included. The plain exact
    // sigmoid behaves differently in floating point, as the next test shows.
    for (auto f : {PELK_SIGMOID_SYMMETRIC, PELK_SIGMOID_SYMMETRIC_STEPWISE}) {
        NetworkPtr net = new_record();
        output_setting(net.get(), f, 0.5);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(net->stepwise_results_output[i], y[i]);
            EXPECT_EQ(net->stepwise_values_output[i], (std::log((1.0 - y[i]) / (y[i] + 1.0)) / -2.0) / 0.5);
            EXPECT_NEAR(net->stepwise_values_output[i], near[i], 1e-12);
        }
    }
}

TEST(ActivationRebuildFloating, ExactSigmoidGetsResultsButKeepsBreakpoints) {
    NetworkPtr net = new_record();
    // Markers from 7 to 12, well away from the real breakpoints, which lie between about -5.3 and
    // 5.3. They tell a kept entry from a computed one.
    for (int i = 0; i < 6; ++i) net->stepwise_values_output[i] = 7.0 + i;
    output_setting(net.get(), PELK_SIGMOID, 0.5);
    EXPECT_EQ(net->stepwise_results_output[0], 0.005);
    EXPECT_EQ(net->stepwise_results_output[5], 0.995);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(net->stepwise_values_output[i], 7.0 + i);
}

TEST(ActivationStepFloating, SigmoidStepwise) {
    NetworkPtr net = new_record();
    const pelk::execution::ActivationSetting s = output_setting(net.get(), PELK_SIGMOID_STEPWISE, 0.5);
    const double *x = s.values;
    const double *y = s.results;
    // A sum of 0 lies in segment 2; the breakpoints are not exactly
    // symmetric, so the stated arithmetic lands one ulp below 0.5.
    const double at_zero = ((y[3] - y[2]) * (0.0 - x[2])) / (x[3] - x[2]) + y[2];
    EXPECT_EQ(step(net.get(), s, 0.0), at_zero);
    EXPECT_NEAR(at_zero, 0.5, 1e-15);

    EXPECT_EQ(step(net.get(), s, 10.0), 1.0);
    EXPECT_EQ(step(net.get(), s, -10.0), 0.0);
    EXPECT_EQ(step(net.get(), s, x[5]), 1.0);  // the upper limit from x5 on, not 0.995
    // The first breakpoint belongs to the first segment: the distance to it is 0, so the
    // interpolation returns y[0] itself. One representable value lower, the sum has left the table
    // and gets the limit 0, so the curve jumps by 0.005 there.
    EXPECT_EQ(step(net.get(), s, x[0]), y[0]);
    EXPECT_EQ(step(net.get(), s, std::nextafter(x[0], -100.0)), 0.0);
    // Just below the last breakpoint the interpolation still applies and gives about 0.995, while
    // the breakpoint itself gives 1. The tolerance is for rounding, since the distance is no
    // longer exactly the width of the segment.
    EXPECT_NEAR(step(net.get(), s, std::nextafter(x[5], -100.0)), y[5], 1e-12);
    // Inside each segment: the stated interpolation, in its order.
    for (int k = 0; k < 5; ++k) {
        const double sum = (x[k] + x[k + 1]) / 2;
        EXPECT_EQ(step(net.get(), s, sum), ((y[k + 1] - y[k]) * (sum - x[k])) / (x[k + 1] - x[k]) + y[k]) << k;
    }
    // A NaN fails every "less than" and lands on the upper limit.
    EXPECT_EQ(step(net.get(), s, std::nan("")), 1.0);
}

TEST(ActivationStepFloating, SymmetricStepwiseLimits) {
    NetworkPtr net = new_record();
    const pelk::execution::ActivationSetting s = output_setting(net.get(), PELK_SIGMOID_SYMMETRIC_STEPWISE, 0.5);
    EXPECT_EQ(step(net.get(), s, std::nextafter(s.values[0], -100.0)), -1.0);
    EXPECT_EQ(step(net.get(), s, -100.0), -1.0);
    EXPECT_EQ(step(net.get(), s, s.values[5]), 1.0);
    EXPECT_EQ(step(net.get(), s, s.values[0]), -0.99);
}

TEST(ActivationStepFloating, ExactLinearAndThresholdFunctions) {
    NetworkPtr net = new_record();
    pelk::execution::ActivationSetting s = pelk::execution::output_activation_setting(net.get());
    // The steepness is changed in the setting without a rebuild. That is enough here, as none of
    // the functions below is evaluated through the table.
    s.steepness = 0.75;
    struct Case {
        pelk_activation_function f;
        double sum;
        double expected;
    };
    // The sigmoid expectations repeat the order of operations, (-2 * steepness) * sum first,
    // because the comparison is for equality and another grouping could round differently. The
    // linear products, such as 0.75 * 2.0 = 1.5, are exact in binary.
    const Case cases[] = {
        {PELK_LINEAR, 2.0, 1.5},
        {PELK_LINEAR, -0.5, -0.375},
        {PELK_THRESHOLD, -0.0, 1.0},  // -0.0 is not less than 0
        {PELK_THRESHOLD, -1e-300, 0.0},
        {PELK_THRESHOLD, std::nan(""), 1.0},
        {PELK_THRESHOLD_SYMMETRIC, -1e-300, -1.0},
        {PELK_THRESHOLD_SYMMETRIC, 0.0, 1.0},
        {PELK_SIGMOID, 0.4, 1.0 / (std::exp((-2.0 * 0.75) * 0.4) + 1.0)},
        {PELK_SIGMOID, -1000.0, 0.0},  // the exponential overflows
        {PELK_SIGMOID_SYMMETRIC, 0.4, 2.0 / (std::exp((-2.0 * 0.75) * 0.4) + 1.0) - 1.0},
        {PELK_SIGMOID_SYMMETRIC, -1000.0, -1.0},
    };
    for (const Case &c : cases) {
        s.function = c.f;
        EXPECT_EQ(step(net.get(), s, c.sum), c.expected) << c.f << " " << c.sum;
    }
}

TEST(ActivationStepFloating, SteepnessZeroAgreesWithTheExactSigmoid) {
    // At steepness 0 (either sign, or so small that the breakpoints
    // overflow) the exact sigmoids are flat at 0.5 and 0. The breakpoints
    // are held at +-2^1020 so that the stepwise ones give the same, where
    // infinite breakpoints interpolated to NaN.
    NetworkPtr net = new_record();
    const double b = 0x1p1020;
    struct Case {
        pelk_activation_function stepwise, exact;
        double steepness;
    };
    // -0.0 would turn the signs of the infinite quotients around, yet the held breakpoints must
    // ascend as for +0.0. 1e-320 is a subnormal number: it is not zero, but dividing a logarithm
    // such as ln(3) by it still overflows.
    for (const Case c : {Case{PELK_SIGMOID_STEPWISE, PELK_SIGMOID, 0.0},
                         Case{PELK_SIGMOID_STEPWISE, PELK_SIGMOID, -0.0},
                         Case{PELK_SIGMOID_STEPWISE, PELK_SIGMOID, 1e-320},
                         Case{PELK_SIGMOID_SYMMETRIC_STEPWISE, PELK_SIGMOID_SYMMETRIC, 0.0}}) {
        const pelk::execution::ActivationSetting s = output_setting(net.get(), c.stepwise, c.steepness);
        const double expected[6] = {-b, -b, -b, b, b, b};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(s.values[i], expected[i]) << c.stepwise << " " << c.steepness;
        const pelk::execution::ActivationSetting exact = output_setting(net.get(), c.exact, c.steepness);
        // All these sums lie far inside the middle segment, where even 1e250 vanishes beside
        // 2^1020. The interpolation then gives 0.5 * b / (2 * b) + 0.25 = 0.5 for the plain
        // sigmoid and 1.0 * b / (2 * b) - 0.5 = 0 for the symmetric one. The width 2 * b = 2^1021
        // is still finite, which is why the limit is not larger.
        for (double sum : {-1e250, -5.0, 0.0, 0.3, 5.0, 1e250})
            EXPECT_EQ(step(net.get(), s, sum), step(net.get(), exact, sum)) << c.stepwise << " " << sum;
    }
}

TEST(ActivationStepFloating, NegativeSteepnessSplitsAtX4) {
    NetworkPtr net = new_record();
    const pelk::execution::ActivationSetting s = output_setting(net.get(), PELK_SIGMOID_STEPWISE, -0.5);
    // A negative steepness mirrors the table, so the breakpoints descend. The sums tested here
    // then meet the two limits and no interpolation: one value below x4, about -2.94, gives 0, and
    // x4 itself already gives 1.
    EXPECT_GT(s.values[0], s.values[5]);
    EXPECT_EQ(step(net.get(), s, std::nextafter(s.values[4], -100.0)), 0.0);
    EXPECT_EQ(step(net.get(), s, s.values[4]), 1.0);
    EXPECT_EQ(step(net.get(), s, 100.0), 1.0);
}

#else  // PELK_FIXED

TEST(ActivationRebuildFixed, TablesForMultiplier256) {
    struct Case {
        pelk_activation_function f;
        pelk_value results[6];
        pelk_value values[6];
    };
    // With the steepness 128, which is 0.5, a breakpoint is the logarithm times 256: the result 1
    // gives ln(256 / 1 - 1) * 256 = 1418.5, cut to 1418. The symmetric results are not mirror
    // images because 0.5 is added before the cut toward zero: -230.4 + 0.5 becomes -229, while
    // 230.4 + 0.5 becomes 230.
    const Case cases[] = {
        {PELK_SIGMOID, {1, 13, 64, 192, 243, 255}, {-1418, -749, -281, 281, 749, 1418}},
        {PELK_SIGMOID_STEPWISE, {1, 13, 64, 192, 243, 255}, {-1418, -749, -281, 281, 749, 1418}},
        {PELK_SIGMOID_SYMMETRIC, {-252, -229, -127, 128, 230, 253}, {-1240, -739, -278, 281, 749, 1314}},
        {PELK_SIGMOID_SYMMETRIC_STEPWISE, {-252, -229, -127, 128, 230, 253}, {-1240, -739, -278, 281, 749, 1314}},
    };
    for (const Case &c : cases) {
        NetworkPtr net = new_record();
        // The literals above hold for this multiplier alone, so a record with another default must
        // stop the test here rather than fail at each entry.
        ASSERT_EQ(net->multiplier, 256u);
        const pelk::execution::ActivationSetting s = output_setting(net.get(), c.f, 128);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(s.results[i], c.results[i]) << c.f << " " << i;
            EXPECT_EQ(s.values[i], c.values[i]) << c.f << " " << i;
        }
    }
}

TEST(ActivationStepFixed, StepwiseSums) {
    struct Case {
        pelk_activation_function f;
        pelk_value sum;
        pelk_value expected;
    };
    // In fixed point the exact sigmoids go through the same tables as the stepwise ones, so both
    // kinds are listed with equal results. Each first breakpoint is tried together with the sum
    // one below it: -1418 gives the first result 1, and -1419 gives the lower limit 0.
    const Case cases[] = {
        {PELK_SIGMOID_STEPWISE, 0, 128},  // 64 + (128 * 281) / 562
        {PELK_SIGMOID_STEPWISE, 1418, 256},
        {PELK_SIGMOID_STEPWISE, INT32_MAX, 256},
        {PELK_SIGMOID_STEPWISE, 1417, 254},  // 243 + (12 * 668) / 669
        {PELK_SIGMOID_STEPWISE, -1418, 1},
        {PELK_SIGMOID_STEPWISE, -1419, 0},
        {PELK_SIGMOID_STEPWISE, INT32_MIN, 0},
        {PELK_SIGMOID, 0, 128},
        {PELK_SIGMOID, -1419, 0},
        {PELK_SIGMOID_SYMMETRIC_STEPWISE, 0, -1},  // -127 + (255 * 278) / 559, truncated
        {PELK_SIGMOID_SYMMETRIC_STEPWISE, -100, -46},  // -127 + (255 * 178) / 559 = -127 + 81
        {PELK_SIGMOID_SYMMETRIC_STEPWISE, -500, -177},  // -229 + (102 * 239) / 461 = -229 + 52
        {PELK_SIGMOID_SYMMETRIC_STEPWISE, 1314, 256},
        {PELK_SIGMOID_SYMMETRIC_STEPWISE, -1240, -252},
        {PELK_SIGMOID_SYMMETRIC_STEPWISE, -1241, -256},
        {PELK_SIGMOID_SYMMETRIC, -1241, -256},
        {PELK_SIGMOID_SYMMETRIC, 0, -1},
    };
    for (const Case &c : cases) {
        NetworkPtr net = new_record();
        const pelk::execution::ActivationSetting s = output_setting(net.get(), c.f, 128);
        EXPECT_EQ(step(net.get(), s, c.sum), c.expected) << c.f << " " << c.sum;
    }
}

TEST(ActivationStepFixed, ThresholdsInRawUnits) {
    NetworkPtr net = new_record();
    pelk::execution::ActivationSetting s = pelk::execution::output_activation_setting(net.get());
    // Thresholds read no table, so changing the function in the setting needs no rebuild. The
    // value 256 is 1.0 in the raw units of the default multiplier.
    s.function = PELK_THRESHOLD;
    EXPECT_EQ(step(net.get(), s, 0), 256);
    EXPECT_EQ(step(net.get(), s, -1), 0);
    s.function = PELK_THRESHOLD_SYMMETRIC;
    EXPECT_EQ(step(net.get(), s, 0), 256);
    EXPECT_EQ(step(net.get(), s, -1), -256);
    EXPECT_EQ(step(net.get(), s, INT32_MIN), -256);
}

TEST(ActivationRebuildFixed, FollowsTheMultiplier) {
    NetworkPtr net = new_record();
    net->decimal_point = 12;
    net->multiplier = 4096;
    const pelk::execution::ActivationSetting s = output_setting(net.get(), PELK_SIGMOID_STEPWISE, 2048);
    const double m = 4096.0;
    // For 4096 the first result is trunc(20.48 + 0.5) = 20 and the last one 4096 - 20 = 4076. The
    // expected breakpoint repeats the computation from the rounded 20, not from the ideal 20.48,
    // because the table must invert the results it really stores.
    const double y0 = std::trunc(m / 200 + 0.5);
    EXPECT_EQ(s.results[0], static_cast<pelk_value>(y0));
    EXPECT_EQ(s.results[5], static_cast<pelk_value>(m - y0));
    EXPECT_EQ(s.values[0], static_cast<pelk_value>(std::trunc(((std::log(m / y0 - 1.0) * m) / -2.0) * m / 2048.0)));
    // The middle segment runs from -4499 to 4499 and from 1024 to 3072, so a sum of 0 gives 1024 +
    // (2048 * 4499) / 8998 = 2048, which is 0.5 in these units.
    EXPECT_EQ(step(net.get(), s, 0), 2048);
    EXPECT_EQ(step(net.get(), s, s.values[5]), 4096);
}

// With 15 fraction bits (what a converted network of small weights gets) and
// a gentle steepness, result step times distance passes 2^31. The
// interpolation must still follow the curve: compare with the same table
// evaluated in double.
TEST(ActivationStepFixed, WideInterpolationAtFifteenFractionBits) {
    NetworkPtr net = new_record();
    net->decimal_point = 15;
    net->multiplier = 32768;
    for (auto f : {PELK_SIGMOID_STEPWISE, PELK_SIGMOID_SYMMETRIC_STEPWISE}) {
        const pelk::execution::ActivationSetting s = output_setting(net.get(), f, 32768 / 8);  // steepness 0.125
        for (int k = 0; k < 5; ++k) {
            // Three quarters into a segment makes the product large. In the middle segment of the
            // plain sigmoid the distance is about 216000 and the result step 16384, so the product
            // is about 3.5 * 10^9, beyond the 2^31 of a signed 32-bit integer.
            const pelk_value sum = s.values[k] + (s.values[k + 1] - s.values[k]) * 3 / 4;
            const double expected = static_cast<double>(s.results[k + 1] - s.results[k]) *
                                        static_cast<double>(sum - s.values[k]) /
                                        static_cast<double>(s.values[k + 1] - s.values[k]) +
                                    s.results[k];
            // The quotient is truncated before the lower result is added, as the step does it. For
            // negative results the order matters: -127 + 126.8 would truncate to 0, whereas -127 +
            // 126 is -1.
            EXPECT_EQ(step(net.get(), s, sum), static_cast<pelk_value>(std::trunc(expected - s.results[k])) + s.results[k])
                << f << " segment " << k;
        }
    }
}

// Steepness 0 and small multipliers make breakpoints infinite or NaN in
// double. They are held within +-2^29 instead of trapping, the table still
// ascends, and the step stays defined (the sanitized build checks that) for
// any sum.
TEST(ActivationRebuildFixed, DegenerateTablesStayDefined) {
    const pelk_activation_function functions[] = {PELK_SIGMOID, PELK_SIGMOID_STEPWISE, PELK_SIGMOID_SYMMETRIC,
                                                  PELK_SIGMOID_SYMMETRIC_STEPWISE};
    const pelk_value sums[] = {INT32_MIN, INT32_MIN + 1, -1000000, -300, -1, 0, 1, 300, 1000000, INT32_MAX - 1,
                               INT32_MAX};
    for (uint32_t dp = 0; dp <= 30; ++dp) {
        // The last value is 0.5 at the current decimal point. It becomes 0 when the decimal point
        // is 0, so that case repeats the first one.
        for (pelk_value steepness : {0, 1, -1, 128, static_cast<pelk_value>(1u << dp >> 1)}) {
            for (auto f : functions) {
                NetworkPtr net = new_record();
                net->decimal_point = dp;
                net->multiplier = 1u << dp;
                const pelk::execution::ActivationSetting s = output_setting(net.get(), f, steepness);
                // A negative steepness mirrors the breakpoints and zero has a case of its own
                // further down, so the order is checked for positive values.
                if (steepness > 0) {
                    for (int i = 0; i < 5; ++i) EXPECT_LE(s.values[i], s.values[i + 1]) << dp << " " << f;
                }
                // The sums are listed in ascending order, which lets a single comparison with the
                // previous value prove that the function rises. It starts over for each table.
                pelk_value previous = INT32_MIN;
                for (pelk_value sum : sums) {
                    pelk_value value = 0;
                    EXPECT_TRUE(pelk::execution::activation_step(net.get(), s, sum, &value));
                    // Up to the decimal points the library writes, the
                    // steepness 0.5 gives a rising function within its
                    // limits. (A tiny raw steepness stretches the table until
                    // the 32-bit interpolation product wraps.)
                    if (steepness > 1 && steepness == static_cast<pelk_value>(1u << dp >> 1) && dp <= 15) {
                        EXPECT_GE(value, previous) << dp << " " << f << " " << steepness << " " << sum;
                        EXPECT_LE(value, static_cast<pelk_value>(1u << dp));
                        EXPECT_GE(value, -static_cast<pelk_value>(1u << dp));
                        previous = value;
                    }
                }
            }
        }
    }
    // Multiplier 64: y0 = 0 and y5 = 64 are the limits themselves, so x0 and
    // x5 saturate; the rest of the table is ordinary.
    NetworkPtr net = new_record();
    // Both fields must change together, as the multiplier is two to the power of the decimal
    // point. Here y0 = trunc(0.32 + 0.5) = 0, and its breakpoint needs the logarithm of 64 / 0,
    // which is infinite.
    net->decimal_point = 6;
    net->multiplier = 64;
    const pelk::execution::ActivationSetting s = output_setting(net.get(), PELK_SIGMOID_STEPWISE, 32);
    EXPECT_EQ(s.results[0], 0);
    EXPECT_EQ(s.results[5], 64);
    EXPECT_EQ(s.values[0], -(1 << 29));
    EXPECT_EQ(s.values[5], 1 << 29);
    // The middle of this table is ordinary: the breakpoints -70 and 70 with the results 16 and 48
    // give 16 + (32 * 70) / 140 = 32, half of the multiplier.
    EXPECT_EQ(step(net.get(), s, 0), 32);
    // Steepness 0: every breakpoint is held at the limit.
    const pelk::execution::ActivationSetting flat = output_setting(net.get(), PELK_SIGMOID_STEPWISE, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(flat.values[i], -(1 << 29));
    for (int i = 3; i < 6; ++i) EXPECT_EQ(flat.values[i], 1 << 29);
    // Multiplier 1: every result is a limit and every breakpoint infinite;
    // the held breakpoints still give the rounded sigmoid 0 at a sum of 0.
    net->decimal_point = 0;
    net->multiplier = 1;
    const pelk::execution::ActivationSetting unit = output_setting(net.get(), PELK_SIGMOID_STEPWISE, 1);
    // Interpolating between -2^29 and 2^29 with the results 0 and 1 gives 2^29 / 2^30, which
    // truncates to 0. At 2^29, the last breakpoint, the upper limit 1 applies.
    EXPECT_EQ(step(net.get(), unit, 0), 0);
    EXPECT_EQ(step(net.get(), unit, 1 << 29), 1);
}

#endif  // PELK_FIXED
