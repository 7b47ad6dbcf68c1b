// The output error step and the activation derivative.
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/allocation.hpp"
#include "training/derivatives.hpp"
#include "training/output_error.hpp"
#include "support/training_test_support.hpp"

using namespace pelk_testing;

namespace {

// The bounds are floats widened to double, and 0.01f is not the double 0.01. Written as plain
// doubles, the expected values would miss by far more than EXPECT_DOUBLE_EQ allows.
const double kLow = static_cast<double>(0.01f);
const double kHigh = static_cast<double>(0.99f);
const double kSymmetric = static_cast<double>(0.98f);

// A 1-2 network whose two output values are set by hand.
NetworkPtr two_outputs(double y0, double y1) {
    // No run is needed, because compute_output_error reads the neurons' stored values. Calling
    // pelk_run afterwards would overwrite them.
    NetworkPtr net(pelk_create(1.0f, 0.7f, 2, 1u, 2u));
    if (net != nullptr) {
        net->layer_begin[1].neuron_begin[0].value = y0;
        net->layer_begin[1].neuron_begin[1].value = y1;
    }
    return net;
}

// The terms are stored for all neurons of the network, so output i has to be looked up by its
// neuron index. The array must exist already, which it does once compute_output_error has
// succeeded.
double output_term(const pelk_network *net, uint32_t i) {
    return net->error_terms[pelk::neuron_index(net, net->layer_begin[1].neuron_begin + i)];
}

}  // namespace

// The derivative is computed from the output y and not from the sum. For the sigmoid it is 2 *
// steepness * y * (1 - y), so 0.5 and 0.3 give 0.21; for the symmetric one steepness * (1 - y *
// y), so 1.0 and 0.5 give 0.75. The clamp also acts short of full saturation: 0.995 is treated as
// 0.99. Functions without a derivative here give 0.
TEST(ActivationDerivative, EveryFunction) {
    struct Case {
        uint32_t function;
        double steepness, y, expected;
    };
    const Case cases[] = {
        {PELK_LINEAR, 0.5, 0.3, 0.5},
        {PELK_SIGMOID, 0.5, 0.3, 0.21},
        {PELK_SIGMOID_STEPWISE, 0.25, 0.5, 0.125},
        // Saturated outputs are clamped to the float bounds, so they still learn.
        {PELK_SIGMOID_STEPWISE, 0.5, 1.0, kHigh * (1.0 - kHigh)},
        {PELK_SIGMOID, 0.5, 0.0, kLow * (1.0 - kLow)},
        {PELK_SIGMOID, 0.5, 0.995, kHigh * (1.0 - kHigh)},
        {PELK_SIGMOID_SYMMETRIC, 1.0, 0.5, 0.75},
        {PELK_SIGMOID_SYMMETRIC_STEPWISE, 0.5, -1.0, 0.5 * (1.0 - kSymmetric * kSymmetric)},
        {PELK_SIGMOID_SYMMETRIC, 0.5, 0.99, 0.5 * (1.0 - kSymmetric * kSymmetric)},
        {PELK_THRESHOLD, 0.5, 0.5, 0.0},
        {PELK_THRESHOLD_SYMMETRIC, 0.5, 0.5, 0.0},
        {PELK_GAUSSIAN, 0.5, 0.5, 0.0},
        {PELK_GAUSSIAN_STEPWISE, 0.5, 0.5, 0.0},
        {PELK_ELLIOT, 0.5, 0.5, 0.0},
        {PELK_ELLIOT_SYMMETRIC, 0.5, 0.5, 0.0},
        {14, 0.5, 0.5, 0.0},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(pelk::training::activation_derivative(c.function, c.steepness, c.y), c.expected)
            << "function " << c.function << " y " << c.y;

    // The order of the products is fixed, so the rounding is too.
    const double s = 0.3, y = 0.7;
    // EXPECT_EQ leaves no room for rounding, so regrouping the factors may fail here while the
    // table above still passes.
    EXPECT_EQ(pelk::training::activation_derivative(PELK_SIGMOID, s, y), ((2.0 * s) * y) * (1.0 - y));
    EXPECT_EQ(pelk::training::activation_derivative(PELK_SIGMOID_SYMMETRIC, s, y), s * (1.0 - y * y));
}

// Each term is the derivative times desired minus actual, sign included: 0.1875 * 0.75 for the
// first output and 0.1875 * -0.25 for the second. The squares 0.5625 and 0.0625 add up to 0.625,
// and the count rises by one per pair, not per output.
TEST(OutputError, LinearErrorFunctionUsesTheDifference) {
    NetworkPtr net = two_outputs(0.25, 0.75);
    ASSERT_NE(net, nullptr);
    pelk_set_train_error_function(net.get(), PELK_ERRORFUNC_LINEAR);
    const pelk_value desired[2] = {1.0, 0.5};
    pelk::training::compute_output_error(net.get(), desired);

    ASSERT_NE(net->error_terms, nullptr);
    EXPECT_DOUBLE_EQ(output_term(net.get(), 0), ((2.0 * 0.5) * 0.25) * 0.75 * 0.75);
    EXPECT_DOUBLE_EQ(output_term(net.get(), 1), ((2.0 * 0.5) * 0.75) * 0.25 * -0.25);
    EXPECT_FLOAT_EQ(net->mse_sum, 0.625f);
    EXPECT_EQ(net->mse_count, 1u);
}

// A difference d becomes log((1 + d) / (1 - d)), so 0.5 gives log 3. At d = 1 that is infinite, so
// differences beyond the bound get 17 or -17 instead.
TEST(OutputError, TanhErrorFunctionStretchesTheDifference) {
    struct Case {
        double y, desired, stretched;
    };
    const Case cases[] = {
        {0.25, 0.75, std::log(3.0)},
        {0.0, 1.0, 17.0},
        {1.0, 0.0, -17.0},
        // Exactly at the bound the logarithm is taken (about 16.8), not 17.
        {0.0, 0.9999999, std::log(1.9999999 / (1.0 - 0.9999999))},
    };
    for (const Case &c : cases) {
        NetworkPtr net = two_outputs(c.y, 0.5);
        ASSERT_NE(net, nullptr);
        const pelk_value desired[2] = {c.desired, 0.5};
        pelk::training::compute_output_error(net.get(), desired);
        // The derivative is clamped for the outputs 0.0 and 1.0, so even these keep a term of
        // about 0.0099 * 17 = 0.168 in size.
        const double derivative = pelk::training::activation_derivative(PELK_SIGMOID_STEPWISE, 0.5, c.y);
        EXPECT_DOUBLE_EQ(output_term(net.get(), 0), derivative * c.stretched) << "desired " << c.desired;
        EXPECT_EQ(output_term(net.get(), 1), 0.0);
        // The error itself is measured before the stretch.
        EXPECT_FLOAT_EQ(net->mse_sum, static_cast<float>((c.desired - c.y) * (c.desired - c.y)));
    }
    // Shows that the logarithm at the bound, about 16.81, is distinct from 17, so the last case
    // can tell the two branches apart.
    EXPECT_GT(std::log(1.9999999 / (1.0 - 0.9999999)), 16.8);
    EXPECT_LT(std::log(1.9999999 / (1.0 - 0.9999999)), 17.0);
}

// Symmetric outputs span -1..1, twice the usual width, hence the halving. The differences 2 and
// 0.5 become 1 and 0.25, and the squares add up to 1.0625; unhalved they would give 4.25.
TEST(OutputError, SymmetricOutputsAreHalvedBeforeMeasureAndStretch) {
    NetworkPtr net = two_outputs(-1.0, 0.0);
    ASSERT_NE(net, nullptr);
    pelk_set_activation_function_output(net.get(), PELK_SIGMOID_SYMMETRIC);
    const pelk_value desired[2] = {1.0, 0.5};
    pelk::training::compute_output_error(net.get(), desired);
    const double d0 = pelk::training::activation_derivative(PELK_SIGMOID_SYMMETRIC, 0.5, -1.0);
    const double d1 = pelk::training::activation_derivative(PELK_SIGMOID_SYMMETRIC, 0.5, 0.0);
    EXPECT_DOUBLE_EQ(output_term(net.get(), 0), d0 * 17.0);  // (1 - -1) / 2 = 1 > bound
    EXPECT_DOUBLE_EQ(output_term(net.get(), 1), d1 * std::log(1.25 / 0.75));
    EXPECT_FLOAT_EQ(net->mse_sum, 1.0625f);
}

TEST(OutputError, OnlyOutputNeuronsKeepATerm) {
    NetworkPtr net(pelk_create(1.0f, 0.7f, 3, 2u, 3u, 2u));
    ASSERT_NE(net, nullptr);
    const pelk_value input[2] = {0.5, -0.5};
    const pelk_value desired[2] = {1.0, 0.0};
    pelk_run(net.get(), input);
    pelk::training::compute_output_error(net.get(), desired);
    ASSERT_NE(net->error_terms, nullptr);
    pelk_value *terms = net->error_terms;
    for (uint32_t n = 0; n < net->total_neurons; ++n) terms[n] = 5.0;  // left from an earlier pair

    pelk::training::compute_output_error(net.get(), desired);
    // Compares the pointers: a second array would mean that each pair allocates anew.
    EXPECT_EQ(net->error_terms, terms);  // allocated once, then reused
    const uint32_t first_output = pelk::neuron_index(net.get(), net->layer_begin[2].neuron_begin);
    for (uint32_t n = 0; n < net->total_neurons; ++n) {
        if (n == first_output || n == first_output + 1)
            EXPECT_NE(terms[n], 0.0);
        else
            EXPECT_EQ(terms[n], 0.0) << "neuron " << n;
    }
    // The two calls of compute_output_error count one pair each; pelk_run adds nothing.
    EXPECT_EQ(net->mse_count, 2u);
}

TEST(OutputError, NoMemoryForTheTermsChangesNothingElse) {
    NetworkPtr net = two_outputs(0.25, 0.75);
    ASSERT_NE(net, nullptr);
    LogFile log;
    pelk_set_error_log(&net->error, log.get());
    const pelk_value desired[2] = {1.0, 0.0};
    // Switched on only after the network and log exist and off again right after the call, so the
    // allocation that fails is the one for the terms.
    pelk::fail_allocation_after(1);
    pelk::training::compute_output_error(net.get(), desired);
    pelk::fail_allocation_after(0);
    EXPECT_EQ(net->error.error_code, PELK_E_NO_MEMORY);
    EXPECT_EQ(log.contents(), "PELK Error 11: Unable to allocate memory.\n");
    EXPECT_EQ(net->error_terms, nullptr);
    // The pair is not counted either, which requires the allocation to come before the measuring.
    EXPECT_EQ(net->mse_count, 0u);
    EXPECT_EQ(net->mse_sum, 0.0f);
}
