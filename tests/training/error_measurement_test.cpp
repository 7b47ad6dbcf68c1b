// Mean square error of single pairs, in both configurations.
#include <cstdint>
#include <vector>

#include "support/test_support.hpp"

using namespace pelk_testing;

namespace {

// One real unit in the configuration's raw values.
constexpr pelk_value kOne = kFixed ? 256 : 1;

// A 1-3 network whose outputs after a run on 0 are read back, so that
// desired outputs can be placed at chosen distances from them.
struct ThreeOutputs {
    NetworkPtr net{pelk_create(1.0f, 0.7f, 2, 1u, 3u)};
    pelk_value input[1] = {0};
    std::vector<pelk_value> desired_at(std::initializer_list<pelk_value> differences) {
        const pelk_value *out = pelk_run(net.get(), input);
        std::vector<pelk_value> desired;
        uint32_t i = 0;
        for (pelk_value d : differences) desired.push_back(out[i++] + d);
        return desired;
    }
};

}  // namespace

TEST(ErrorMeasurement, NothingAccumulatedGivesZero) {
    NetworkPtr net(pelk_create(1.0f, 0.7f, 2, 2u, 1u));
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(pelk_get_MSE(net.get()), 0.0f);
    EXPECT_EQ(pelk_get_error(net.get()), 0.0f);
}

TEST(ErrorMeasurement, SumsOutputsAndDividesByPairs) {
    ThreeOutputs t;
    ASSERT_NE(t.net, nullptr);
    // Floating: 0.01 + 0.04 + 0.04 over one pair is 0.09, not 0.03.
    // Fixed: 0.25, 0.5, 0.5 in units of 256 give 0.0625 + 0.25 + 0.25.
#ifdef PELK_FIXED
    const std::vector<pelk_value> desired = t.desired_at({64, 128, 128});
    const float expected = 0.5625f;
#else
    const std::vector<pelk_value> desired = t.desired_at({0.1, 0.2, -0.2});
    const float expected = 0.09f;
#endif

    const pelk_value *returned = pelk_test(t.net.get(), t.input, desired.data());
    EXPECT_EQ(returned, t.net->outputs);
    EXPECT_EQ(t.net->mse_count, 1u);
    EXPECT_FLOAT_EQ(pelk_get_MSE(t.net.get()), expected);

    // A second identical pair leaves the mean where it was.
    pelk_test(t.net.get(), t.input, desired.data());
    EXPECT_EQ(t.net->mse_count, 2u);
    EXPECT_FLOAT_EQ(pelk_get_MSE(t.net.get()), expected);
    EXPECT_EQ(pelk_get_error(t.net.get()), pelk_get_MSE(t.net.get()));
}

TEST(ErrorMeasurement, SymmetricOutputsHalveTheDifference) {
    ThreeOutputs t;
    ASSERT_NE(t.net, nullptr);
    pelk_set_activation_function_output(t.net.get(), PELK_SIGMOID_SYMMETRIC_STEPWISE);
    const std::vector<pelk_value> desired = t.desired_at({kOne, 0, 0});
    pelk_test(t.net.get(), t.input, desired.data());
    EXPECT_FLOAT_EQ(t.net->mse_sum, 0.25f);

    pelk_set_activation_function_output(t.net.get(), PELK_SIGMOID_SYMMETRIC);
    pelk_reset_MSE(t.net.get());
    const std::vector<pelk_value> desired2 = t.desired_at({0, -kOne, 0});
    pelk_test(t.net.get(), t.input, desired2.data());
    EXPECT_FLOAT_EQ(t.net->mse_sum, 0.25f);
}

TEST(ErrorMeasurement, BothNamesResetTheSameAccumulators) {
    ThreeOutputs t;
    ASSERT_NE(t.net, nullptr);
    const std::vector<pelk_value> desired = t.desired_at({kOne, 0, 0});
    for (void (*reset)(pelk_network *) : {pelk_reset_MSE, pelk_reset_error}) {
        pelk_test(t.net.get(), t.input, desired.data());
        EXPECT_GT(pelk_get_MSE(t.net.get()), 0.0f);
        reset(t.net.get());
        EXPECT_EQ(t.net->mse_count, 0u);
        EXPECT_EQ(t.net->mse_sum, 0.0f);
        EXPECT_EQ(pelk_get_error(t.net.get()), 0.0f);
    }
}

#ifdef PELK_FIXED
TEST(ErrorMeasurementFixed, RawDifferencesAreMeasuredInRealUnits) {
    ThreeOutputs t;
    ASSERT_NE(t.net, nullptr);
    ASSERT_EQ(t.net->multiplier, 256u);
    const std::vector<pelk_value> desired = t.desired_at({128, 0, 0});
    pelk_test(t.net.get(), t.input, desired.data());
    EXPECT_EQ(t.net->mse_sum, 0.25f);

    // Symmetric halving is integer division toward zero: -3 becomes -1.
    pelk_set_activation_function_output(t.net.get(), PELK_SIGMOID_SYMMETRIC);
    pelk_reset_MSE(t.net.get());
    const std::vector<pelk_value> odd = t.desired_at({-3, 0, 0});
    pelk_test(t.net.get(), t.input, odd.data());
    EXPECT_EQ(t.net->mse_sum, static_cast<float>(1.0 / 65536.0));
}

TEST(ErrorMeasurementFixed, ExtremeDesiredValuesAreMeasuredExactly) {
    // The difference of two raw values can exceed 32 bits; it is formed
    // exactly rather than wrapped.
    ThreeOutputs t;
    ASSERT_NE(t.net, nullptr);
    const pelk_value *out = pelk_run(t.net.get(), t.input);
    const pelk_value desired[3] = {INT32_MIN, out[1], out[2]};
    const double expected = (static_cast<double>(INT32_MIN) - out[0]) / 256.0;
    pelk_test(t.net.get(), t.input, desired);
    EXPECT_FLOAT_EQ(t.net->mse_sum, static_cast<float>(expected * expected));
}
#endif

TEST(ErrorMeasurement, DoublePrecisionErrorOfASetKeepsWhatTheFloatSumLoses) {
    // One pair of difference 4096 (squared 2^24), then 1000 of difference 1:
    // the float accumulator cannot grow past 2^24 by ones, the double sum can.
    NetworkPtr net(pelk_create(1.0f, 0.7f, 2, 1u, 1u));
    ASSERT_NE(net, nullptr);
    constexpr uint32_t kPairs = 1001;
    DataPtr data(pelk_create_train(kPairs, 1, 1));
    ASSERT_NE(data, nullptr);
    // Zero weights: the output is the sigmoid's middle, exactly, whatever
    // the seed, so every difference is exact.
    std::vector<pelk_value> zeros(pelk_get_total_connections(net.get()), 0);
    ASSERT_EQ(pelk_set_weights(net.get(), zeros.data(), static_cast<uint32_t>(zeros.size())), 0);
    pelk_value zero[1] = {0};
    const pelk_value out = pelk_run(net.get(), zero)[0];
    for (uint32_t i = 0; i < kPairs; ++i) {
        data->inputs[i][0] = 0;
        data->outputs[i][0] = static_cast<pelk_value>(out + (i == 0 ? 4096 * kOne : kOne));
    }
    const double exact = (16777216.0 + 1000.0) / kPairs;
    for (uint32_t i = 0; i < kPairs; ++i) pelk_test(net.get(), data->inputs[i], data->outputs[i]);
    const float recorded = pelk_get_MSE(net.get());
    EXPECT_EQ(recorded, static_cast<float>(16777216.0 / kPairs));
    EXPECT_EQ(pelk_mean_square_error(net.get(), data.get()), exact);
    EXPECT_EQ(pelk_get_MSE(net.get()), recorded) << "the network's accumulator is left alone";
    EXPECT_EQ(net->mse_count, kPairs);

    // No pairs: 0. Another shape or nothing: -1, reported.
    DataPtr empty(pelk_create_train(0, 1, 1));
    EXPECT_EQ(pelk_mean_square_error(net.get(), empty.get()), 0.0);
    DataPtr wide(pelk_create_train(1, 2, 1));
    pelk_set_error_log(&net->error, nullptr);
    EXPECT_EQ(pelk_mean_square_error(net.get(), wide.get()), -1.0);
    EXPECT_EQ(pelk_get_errno(&net->error), PELK_E_TRAIN_MISMATCH);
    capture_stderr([&] {
        EXPECT_EQ(pelk_mean_square_error(nullptr, data.get()), -1.0);
        EXPECT_EQ(pelk_get_last_errno(), PELK_E_INVALID_ARGUMENT);
        EXPECT_EQ(pelk_mean_square_error(net.get(), nullptr), -1.0);
    });
}
