// ReLU, leaky ReLU, softmax, the cross-entropy and Adam: their gradients
// against finite differences, what they refuse, their values at the edges
// and what they learn on the bundled data sets.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "execution/packed_weights.hpp"
#include "network/network_record.hpp"
#include "support/test_support.hpp"
#include "support/training_test_support.hpp"
#include "training/backpropagation.hpp"
#include "training/batch_training.hpp"
#include "training/output_error.hpp"

using namespace pelk_testing;

namespace {

// Selects how network_of creates its network. The gradient test prints the value as a number in
// its messages: 0 is dense, 1 sparse, 2 shortcut, so a reordering changes what a failure message
// means.
enum class Kind { dense, sparse, shortcut };

// Builds a network of the given kind with weights redrawn from -0.8 to 0.8, or returns an empty
// pointer when creation fails; callers have to test for that before using it.
NetworkPtr network_of(Kind kind, std::vector<uint32_t> layers, uint32_t seed) {
    pelk_set_random_seed(seed);
    pelk_network *net = nullptr;
    const auto n = static_cast<uint32_t>(layers.size());
    // The shortcut call has no leading 1.0 or 0.6 argument: that first argument is what separates
    // dense from sparse, and it exists only in the other creation call.
    if (kind == Kind::shortcut)
        net = pelk_create_shortcut_array(0.7f, n, layers.data());
    else
        net = pelk_create_array(kind == Kind::sparse ? 0.6f : 1.0f, 0.7f, n, layers.data());
    // Called before the null test, so the switch back happens after a failed creation too and the
    // fixed seed does not carry over into later tests.
    pelk_use_system_random();
    if (net != nullptr) {
        // The refusal test provokes errors on purpose and reads their codes from the network, so
        // no log is needed.
        pelk_set_error_log(&net->error, nullptr);
        pelk_randomize_weights(net, -0.8, 0.8);
    }
    return NetworkPtr(net);
}

// The error whose negative gradient the slopes are: the cross-entropy, or
// half the summed squared differences for the other error functions.
double loss(pelk_network *net, const pelk_train_data *data) {
    // A sum over the pairs, not a mean, because slopes_of adds its pairs up without dividing. With
    // four pairs, a mean here would make each numeric gradient a quarter of the slope it is
    // compared with.
    double total = 0.0;
    const bool softmax = net->activation_function_output == PELK_SOFTMAX;
    for (uint32_t p = 0; p < data->num_data; ++p) {
        const pelk_value *y = pelk_run(net, data->inputs[p]);
        for (uint32_t i = 0; i < net->num_output; ++i) {
            const double d = data->outputs[p][i];
            // Softmax outputs form one distribution, so only -d log y counts; sigmoid outputs are
            // independent and each also pays for 1 - d. With d = 0.25 and y = 0.5 a sigmoid output
            // costs 0.693. Outputs have to stay strictly between 0 and 1 here: 0 times log 0 is
            // NaN. The factor 0.5 in the other branch cancels the 2 of the derivative, which
            // leaves y - d.
            if (net->train_error_function == PELK_ERRORFUNC_CROSS_ENTROPY)
                total += softmax ? -d * std::log(y[i]) : -(d * std::log(y[i]) + (1 - d) * std::log(1 - y[i]));
            else
                total += 0.5 * (d - y[i]) * (d - y[i]);
        }
    }
    return total;
}

// The slopes of one pass over the data, as the batch algorithms sum them.
std::vector<double> slopes_of(pelk_network *net, const pelk_train_data *data) {
    pelk::training::prepare_training_arrays(net);
    for (uint32_t p = 0; p < data->num_data; ++p) {
        // The order matters: the run leaves the outputs that the output error is computed from,
        // that error is then carried back through the layers, and only then can it be added to the
        // slopes. No weight is updated between pairs, so the total belongs to one set of weights,
        // just as in loss.
        pelk_run(net, data->inputs[p]);
        pelk::training::compute_output_error(net, data->outputs[p]);
        pelk::training::propagate_error_terms(net);
        pelk::training::accumulate_slopes(net);
    }
    // Slope k belongs to the same connection as weight k counted from first_weight, which the
    // comparison in the gradient test depends on.
    return std::vector<double>(net->slopes, net->slopes + net->total_connections);
}

// One combination to check. error_function also decides which formula loss uses, so the analytic
// and the numeric side measure the same error.
struct GradientCase {
    pelk_activation_function hidden, output;
    pelk_train_error_function error_function;
};

// Every new derivative, and softmax with the cross-entropy, on dense, sparse
// and shortcut networks: each slope must be minus the central difference of
// the error. (Sums near a ReLU's kink would make the difference meaningless;
// the fixed seeds keep them away.)
TEST(ModernGradients, SlopesMatchFiniteDifferences) {
    // Softmax appears only together with the cross-entropy, since training refuses it with the
    // linear and tanh errors, as ModernRefusals checks.
    const GradientCase cases[] = {
        {PELK_RELU, PELK_SOFTMAX, PELK_ERRORFUNC_CROSS_ENTROPY},
        {PELK_LEAKY_RELU, PELK_SOFTMAX, PELK_ERRORFUNC_CROSS_ENTROPY},
        {PELK_RELU, PELK_SIGMOID, PELK_ERRORFUNC_CROSS_ENTROPY},
        {PELK_SIGMOID, PELK_SOFTMAX, PELK_ERRORFUNC_CROSS_ENTROPY},
        {PELK_LEAKY_RELU, PELK_LEAKY_RELU, PELK_ERRORFUNC_LINEAR},
        {PELK_RELU, PELK_RELU, PELK_ERRORFUNC_LINEAR},
    };
    // One generator serves all combinations, so each gets its own pairs. Adding, removing or
    // reordering a case shifts the data of those after it, which can move a sum close to a ReLU's
    // kink.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (const GradientCase &c : cases) {
        for (Kind kind : {Kind::dense, Kind::sparse, Kind::shortcut}) {
            // Two hidden layers, so that error terms have to pass through a hidden layer to reach
            // the first weights, and a mistake in that step shows up.
            NetworkPtr net = network_of(kind, {3, 5, 4, 3}, 11);
            ASSERT_NE(net, nullptr);
            pelk_set_activation_function_hidden(net.get(), c.hidden);
            pelk_set_activation_function_output(net.get(), c.output);
            // Differs from the steepness of 0.5 that the values in the Relu test imply, so a
            // derivative that left the steepness out or assumed 0.5 would not match.
            pelk_set_activation_steepness_hidden(net.get(), 0.75);
            pelk_set_activation_steepness_output(net.get(), 0.75);
            pelk_set_train_error_function(net.get(), c.error_function);
            // Class targets (one 1 per pair) for softmax, values in 0..1 else.
            std::vector<std::pair<std::vector<double>, std::vector<double>>> pairs;
            for (int p = 0; p < 4; ++p) {
                // Braced initialisers are evaluated from left to right, so the three draws have a
                // fixed order.
                std::vector<double> in = {uniform(rng), uniform(rng), uniform(rng)};
                std::vector<double> out(3, 0.0);
                // Pairs 0 to 3 get the classes 0, 1, 2, 0, so each output is the desired one at
                // least once. Otherwise a draw from -1..1 is mapped to 0..1: -0.5 becomes 0.25.
                if (c.output == PELK_SOFTMAX)
                    out[p % 3] = 1.0;
                else
                    for (double &o : out) o = (uniform(rng) + 1) / 2;
                pairs.push_back({in, out});
            }
            HandData data(3, 3, {pairs[0], pairs[1], pairs[2], pairs[3]});
            // Taken at the original weights, before the loop below starts to move them.
            const std::vector<double> slopes = slopes_of(net.get(), data.get());
            pelk_value *w = pelk::network::first_weight(net.get());
            const std::string what = "functions " + std::to_string(c.hidden) + "/" + std::to_string(c.output) +
                                     ", network kind " + std::to_string(static_cast<int>(kind));
            // The weights are changed in place, as the library's own
            // functions change them: under a WeightsChanging, so that the
            // passes in between do not take a packed copy of the old ones.
            const pelk::execution::WeightsChanging changing(net.get());
            for (uint32_t k = 0; k < net->total_connections; ++k) {
                // A compromise: the central difference is off by about h squared, 1e-12, while
                // rounding in the two losses, divided by 2h, adds something near 1e-10 to 1e-9. A
                // much smaller h would let the rounding grow past the tolerance.
                const double h = 1e-6;
                const double saved = w[k];
                w[k] = saved + h;
                const double up = loss(net.get(), data.get());
                w[k] = saved - h;
                const double down = loss(net.get(), data.get());
                // Put back from the saved copy: adding h again could leave a rounding difference,
                // and that would build up over the connections.
                w[k] = saved;
                // Slopes point downhill, hence the minus. If up is 2.000003 and down is 1.999997,
                // the result is -6e-6 / 2e-6 = -3.
                const double numeric = -(up - down) / (2 * h);
                // The absolute part covers gradients near 0, where a relative bound alone would
                // allow nothing; for a gradient of -3 the allowance is 3.1e-5.
                EXPECT_NEAR(slopes[k], numeric, 1e-6 + 1e-5 * std::fabs(numeric)) << what << ", connection " << k;
            }
            ASSERT_EQ(net->error.error_code, PELK_E_NONE) << what;
        }
    }
}

// The softmax layer's value for given sums, through a one-to-n network
// whose input 1.0 reaches every output by its bias weight alone.
std::vector<double> softmax_of(const std::vector<double> &sums) {
    // Each sum becomes one output neuron, so the result has as many values as sums, in the same
    // order.
    const auto n = static_cast<uint32_t>(sums.size());
    NetworkPtr net(pelk_create(1.0f, 0.7f, 2, 1u, n));
    pelk_set_activation_function_output(net.get(), PELK_SOFTMAX);
    for (uint32_t i = 0; i < n; ++i) {
        pelk_neuron *neuron = net->layer_begin[1].neuron_begin + i;
        // With this weight and the input both 0, the neuron's sum is exactly the bias weight set
        // next, even when that is infinite or NaN.
        neuron->weights[0] = 0.0;
        neuron->weights[1] = sums[i];
    }
    const pelk_value input[1] = {0.0};
    const pelk_value *y = pelk_run(net.get(), input);
    // Infinite and NaN sums are passed in too, and they must not be recorded as errors.
    EXPECT_EQ(net->error.error_code, PELK_E_NONE);
    // Copied out because the network is freed when this function returns.
    return std::vector<double>(y, y + n);
}

// Checks the cases where dividing exponentials directly breaks down. exp(1000) overflows a double,
// but after subtracting the largest sum {1000, 0} becomes exp(0) and exp(-1000), giving 1 and 0.
// Four sums of -1000 would otherwise give 0 / 0, yet each becomes exp(0), a quarter of the total.
// Infinite sums need a rule of their own, since inf - inf is NaN.
TEST(Softmax, ValuesAtTheEdges) {
    const double inf = INFINITY;
    struct Case {
        std::vector<double> sums, expected;
    } cases[] = {
        {{0.0, 0.0}, {0.5, 0.5}},
        {{1000.0, 0.0}, {1.0, 0.0}},                     // no overflow: the largest sum is subtracted
        {{-1000.0, -1000.0, -1000.0, -1000.0}, {0.25, 0.25, 0.25, 0.25}},
        {{inf, 1.0, inf}, {0.5, 0.0, 0.5}},               // the infinite sums share
        {{inf, inf}, {0.5, 0.5}},
        {{-inf, -inf, -inf}, {1.0 / 3, 1.0 / 3, 1.0 / 3}},  // nothing larger: equal shares
        {{-inf, 2.0}, {0.0, 1.0}},
    };
    for (const Case &c : cases) {
        const std::vector<double> y = softmax_of(c.sums);
        for (size_t i = 0; i < y.size(); ++i) EXPECT_DOUBLE_EQ(y[i], c.expected[i]) << c.sums[0] << " " << i;
    }
    // All values share one divisor, so a single NaN sum has to make every output NaN. NaN equals
    // nothing, itself included, so this cannot go into the table above.
    const std::vector<double> with_nan = softmax_of({1.0, NAN, 2.0});
    for (double v : with_nan) EXPECT_TRUE(std::isnan(v));
    // Values add up to 1 and keep the order of the sums.
    const std::vector<double> y = softmax_of({0.5, -1.0, 2.0, 0.25, 7.0});
    // The sums are finite and close enough together that no output is rounded to 0 or 1, which
    // keeps the order strict.
    EXPECT_NEAR(y[0] + y[1] + y[2] + y[3] + y[4], 1.0, 1e-15);
    EXPECT_LT(y[1], y[3]);
    EXPECT_LT(y[2], y[4]);
}

// The expected values follow from a steepness of 0.5: 3 gives 3 * 0.5 = 1.5, and the leaky form
// scales negative sums by a further 0.01, so -3 gives -0.015. Minus infinity is cut to 0 by ReLU
// but stays infinite in the leaky form.
TEST(Relu, ValuesAndEdges) {
    NetworkPtr net(pelk_create(1.0f, 0.7f, 2, 1u, 1u));
    pelk_neuron *out = net->layer_begin[1].neuron_begin;
    const pelk_value input[1] = {1.0};
    struct Case {
        pelk_activation_function f;
        double sum, expected;
    } cases[] = {
        {PELK_RELU, 3.0, 1.5},  {PELK_RELU, -3.0, 0.0},         {PELK_RELU, INFINITY, INFINITY},
        {PELK_RELU, -INFINITY, 0.0}, {PELK_LEAKY_RELU, 3.0, 1.5}, {PELK_LEAKY_RELU, -3.0, -0.015},
        {PELK_LEAKY_RELU, -INFINITY, -INFINITY},
    };
    for (const Case &c : cases) {
        pelk_set_activation_function_output(net.get(), c.f);
        out->weights[0] = c.sum;
        // The input is 1, so without a bias share the neuron's sum is exactly c.sum.
        out->weights[1] = 0.0;
        EXPECT_DOUBLE_EQ(pelk_run(net.get(), input)[0], c.expected) << c.f << " " << c.sum;
    }
    // A ReLU written as "x > 0 ? x : 0" would quietly turn NaN into 0; NaN has to come through
    // instead.
    out->weights[0] = NAN;
    for (pelk_activation_function f : {PELK_RELU, PELK_LEAKY_RELU}) {
        pelk_set_activation_function_output(net.get(), f);
        EXPECT_TRUE(std::isnan(pelk_run(net.get(), input)[0]));
    }
    EXPECT_EQ(net->error.error_code, PELK_E_NONE);
}

// What training refuses, before any weight changes: each case names the
// code and the way in (one pair, an epoch, the driver).
TEST(ModernRefusals, NothingIsTrained) {
    // Each row has one thing wrong. Unsuitable combinations of functions and layer size give
    // PELK_E_TRAIN_ACTIVATION, desired values outside 0..1 give PELK_E_INVALID_ARGUMENT. A softmax
    // of one neuron is exp(x) / exp(x) = 1 whatever its weights, so there is nothing to learn.
    struct Case {
        const char *what;
        pelk_activation_function hidden, output;
        pelk_train_error_function error_function;
        uint32_t outputs;
        double desired;
        pelk_error_code code;
    } cases[] = {
        {"softmax hidden", PELK_SOFTMAX, PELK_SOFTMAX, PELK_ERRORFUNC_CROSS_ENTROPY, 2, 1.0, PELK_E_TRAIN_ACTIVATION},
        {"softmax of one neuron", PELK_RELU, PELK_SOFTMAX, PELK_ERRORFUNC_CROSS_ENTROPY, 1, 1.0,
         PELK_E_TRAIN_ACTIVATION},
        {"softmax with the tanh error", PELK_RELU, PELK_SOFTMAX, PELK_ERRORFUNC_TANH, 2, 1.0, PELK_E_TRAIN_ACTIVATION},
        {"softmax with the linear error", PELK_RELU, PELK_SOFTMAX, PELK_ERRORFUNC_LINEAR, 2, 1.0,
         PELK_E_TRAIN_ACTIVATION},
        {"cross-entropy of a linear output", PELK_RELU, PELK_LINEAR, PELK_ERRORFUNC_CROSS_ENTROPY, 2, 1.0,
         PELK_E_TRAIN_ACTIVATION},
        {"cross-entropy of a symmetric sigmoid", PELK_RELU, PELK_SIGMOID_SYMMETRIC, PELK_ERRORFUNC_CROSS_ENTROPY, 2,
         1.0, PELK_E_TRAIN_ACTIVATION},
        {"cross-entropy with a desired value above 1", PELK_RELU, PELK_SOFTMAX, PELK_ERRORFUNC_CROSS_ENTROPY, 2, 2.0,
         PELK_E_INVALID_ARGUMENT},
        {"cross-entropy with a negative desired value", PELK_RELU, PELK_SIGMOID, PELK_ERRORFUNC_CROSS_ENTROPY, 2, -0.5,
         PELK_E_INVALID_ARGUMENT},
        {"cross-entropy with a NaN desired value", PELK_RELU, PELK_SIGMOID, PELK_ERRORFUNC_CROSS_ENTROPY, 2, NAN,
         PELK_E_INVALID_ARGUMENT},
    };
    for (const Case &c : cases) {
        for (int way = 0; way < 3; ++way) {
            // A new network for each way in, so that neither an error code nor changed weights
            // from one way can hide the result of the next.
            NetworkPtr net = network_of(Kind::dense, {2, 3, c.outputs}, 3);
            ASSERT_NE(net, nullptr);
            pelk_set_activation_function_hidden(net.get(), c.hidden);
            pelk_set_activation_function_output(net.get(), c.output);
            pelk_set_train_error_function(net.get(), c.error_function);
            pelk_set_training_algorithm(net.get(), PELK_TRAIN_ADAM);
            std::vector<double> desired(c.outputs, 0.0);
            // The case's value goes only into the last output of the second pair. For a value of
            // 2.0 the desired outputs are {1, 0} and then {0, 2}, so the epoch and the driver must
            // notice a bad pair behind a good one before they change a weight.
            desired.back() = c.desired;
            std::vector<double> first(c.outputs, 0.0);
            first.front() = 1.0;
            HandData data(2, c.outputs, {{{0.5, -0.5}, first}, {{0.25, 1.0}, desired}});
            std::vector<pelk_value> before(net->total_connections), after(net->total_connections);
            pelk_get_weights(net.get(), before.data(), net->total_connections);
            // The same input as the second pair, so that training on one pair meets the
            // questionable desired values directly.
            const pelk_value input[2] = {0.25, 1.0};
            if (way == 0) pelk_train(net.get(), input, desired.data());
            if (way == 1) EXPECT_EQ(pelk_train_epoch(net.get(), data.get()), 0.0f) << c.what;
            if (way == 2) pelk_train_on_data(net.get(), data.get(), 5, 0, 0.0f);
            pelk_get_weights(net.get(), after.data(), net->total_connections);
            // Exact equality is intended: a refused call may not move a weight even by a rounding
            // step.
            EXPECT_EQ(before, after) << c.what << ", way " << way;
            EXPECT_EQ(pelk_get_errno(&net->error), c.code) << c.what << ", way " << way;
        }
    }
}

TEST(ModernParameters, DefaultsAndTheBatchSizeOfZero) {
    NetworkPtr net(pelk_create(1.0f, 0.7f, 2, 1u, 1u));
    pelk_set_error_log(&net->error, nullptr);
    EXPECT_EQ(pelk_get_adam_step_size(net.get()), 0.001f);
    EXPECT_EQ(pelk_get_adam_beta1(net.get()), 0.9f);
    EXPECT_EQ(pelk_get_adam_beta2(net.get()), 0.999f);
    EXPECT_EQ(pelk_get_adam_epsilon(net.get()), 1e-8f);
    EXPECT_EQ(pelk_get_batch_size(net.get()), 32u);
    // Each new value differs from its default, so a setter that did nothing would be noticed.
    pelk_set_adam_step_size(net.get(), 0.5f);
    pelk_set_adam_beta1(net.get(), 0.5f);
    pelk_set_adam_beta2(net.get(), 0.25f);
    pelk_set_adam_epsilon(net.get(), 1e-3f);
    pelk_set_batch_size(net.get(), 7);
    EXPECT_EQ(pelk_get_adam_step_size(net.get()), 0.5f);
    EXPECT_EQ(pelk_get_adam_beta1(net.get()), 0.5f);
    EXPECT_EQ(pelk_get_adam_beta2(net.get()), 0.25f);
    EXPECT_EQ(pelk_get_adam_epsilon(net.get()), 1e-3f);
    // Zero is refused and the earlier 7 stays, rather than being replaced by 0 or by the default
    // of 32.
    pelk_set_batch_size(net.get(), 0);
    EXPECT_EQ(pelk_get_batch_size(net.get()), 7u);
    EXPECT_EQ(pelk_get_errno(&net->error), PELK_E_INVALID_ARGUMENT);
}

// The mean cross-entropy beside the mean square error: two equal outputs of
// a softmax cost log 2 per pair, a sigmoid output of 0.5 the same per output.
TEST(CrossEntropy, MeasuredBesideTheMeanSquareError) {
    for (pelk_activation_function output : {PELK_SOFTMAX, PELK_SIGMOID}) {
        NetworkPtr net(pelk_create(1.0f, 0.7f, 2, 1u, 2u));
        pelk_set_activation_function_output(net.get(), output);
        // With all weights 0 both outputs are 0.5 for either function, which makes the costs below
        // easy to work out.
        pelk_randomize_weights(net.get(), 0.0, 0.0);
        const pelk_value input[1] = {1.0};
        const pelk_value desired[2] = {1.0, 0.0};
        pelk_reset_MSE(net.get());
        // With no pairs recorded the mean is 0, not the NaN of 0 / 0.
        EXPECT_EQ(pelk_get_cross_entropy(net.get()), 0.0f);
        pelk_test(net.get(), input, desired);
        // The same pair twice: the expected values hold only if the sums are divided by the number
        // of pairs.
        pelk_test(net.get(), input, desired);
        // Softmax pays only for the desired class, -log 0.5 = 0.693; the sigmoid pays that for
        // both outputs, 1.386. The squared error is 0.25 + 0.25 = 0.5 in both cases.
        const double per_pair = output == PELK_SOFTMAX ? std::log(2.0) : 2 * std::log(2.0);
        EXPECT_FLOAT_EQ(pelk_get_cross_entropy(net.get()), static_cast<float>(per_pair));
        EXPECT_FLOAT_EQ(pelk_get_MSE(net.get()), 0.5f);
        // One reset has to clear both measures, as there is no separate call for the cross-entropy
        // here.
        pelk_reset_MSE(net.get());
        EXPECT_EQ(pelk_get_cross_entropy(net.get()), 0.0f);
    }
}

// Adam starts afresh with every driver run: two runs from the same weights
// give the same network, and continuing by epochs differs from restarting.
TEST(Adam, EveryDriverRunStartsAfresh) {
    DataPtr data(pelk_read_train_from_file(data_path("iris.train").c_str()));
    ASSERT_NE(data, nullptr);
    NetworkPtr net = network_of(Kind::dense, {4, 6, 3}, 9);
    pelk_set_activation_function_hidden(net.get(), PELK_RELU);
    pelk_set_activation_function_output(net.get(), PELK_SOFTMAX);
    pelk_set_train_error_function(net.get(), PELK_ERRORFUNC_CROSS_ENTROPY);
    pelk_set_training_algorithm(net.get(), PELK_TRAIN_ADAM);
    std::vector<pelk_value> start(net->total_connections), first(start), second(start);
    pelk_get_weights(net.get(), start.data(), net->total_connections);
    pelk_train_on_data(net.get(), data.get(), 3, 0, 0.0f);
    pelk_get_weights(net.get(), first.data(), net->total_connections);
    // Only the weights are restored, on the same network. Any optimiser state the first run left
    // behind and the second picked up would make the results differ.
    pelk_set_weights(net.get(), start.data(), net->total_connections);
    pelk_train_on_data(net.get(), data.get(), 3, 0, 0.0f);
    pelk_get_weights(net.get(), second.data(), net->total_connections);
    // Compares bits, which is stricter than ==: 0.0 and -0.0 would count as different.
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(pelk_value)), 0);
    // Without this the comparison above would also pass if both runs had been refused and left the
    // weights alone.
    EXPECT_NE(first, start);
}

// Returns a percentage from 0 to 100, so the limits in the learning table are written as 97.5, not
// 0.975.
double accuracy(pelk_network *net, const pelk_train_data *data) {
    uint32_t correct = 0;
    for (uint32_t p = 0; p < data->num_data; ++p) {
        const pelk_value *y = pelk_run(net, data->inputs[p]);
        const pelk_value *d = data->outputs[p];
        if (data->num_output == 1) {
            correct += (y[0] >= 0.5) == (d[0] >= 0.5);
            continue;
        }
        uint32_t got = 0, want = 0;
        for (uint32_t i = 1; i < data->num_output; ++i) {
            // Strictly greater, so a tie goes to the lowest index: {0.2, 0.5, 0.5} counts as class
            // 1.
            if (y[i] > y[got]) got = i;
            if (d[i] > d[want]) want = i;
        }
        correct += got == want;
    }
    // Starting with 100.0 makes the whole expression floating point; with integers the share would
    // be cut to 0 or 1 before scaling. The set needs at least one pair.
    return 100.0 * correct / data->num_data;
}

// One training setup and the accuracy it has to reach. A batch_size of 0 marks a row that does not
// use Adam, and its adam_step_size is then ignored.
struct LearningCase {
    const char *set;
    uint32_t hidden_neurons;
    pelk_activation_function hidden, output;
    pelk_train_error_function error_function;
    pelk_training_algorithm algorithm;
    float adam_step_size;
    uint32_t batch_size, epochs;
    double least_accuracy;
};

// Held-out accuracy of the new combinations, from fixed seeds.
TEST(ModernLearning, HeldOutAccuracy) {
    const LearningCase cases[] = {
        {"digits", 64, PELK_RELU, PELK_SOFTMAX, PELK_ERRORFUNC_CROSS_ENTROPY, PELK_TRAIN_ADAM, 0.001f, 32, 100, 97.5},
        {"breast_cancer", 16, PELK_RELU, PELK_SIGMOID, PELK_ERRORFUNC_CROSS_ENTROPY, PELK_TRAIN_ADAM, 0.001f, 32, 30,
         97.0},
        {"iris", 8, PELK_RELU, PELK_SOFTMAX, PELK_ERRORFUNC_CROSS_ENTROPY, PELK_TRAIN_ADAM, 0.01f, 16, 100, 93.0},
        {"iris", 8, PELK_LEAKY_RELU, PELK_SOFTMAX, PELK_ERRORFUNC_CROSS_ENTROPY, PELK_TRAIN_ADAM, 0.01f, 16, 100, 93.0},
        {"iris", 8, PELK_RELU, PELK_SIGMOID, PELK_ERRORFUNC_CROSS_ENTROPY, PELK_TRAIN_ADAM, 0.01f, 16, 100, 93.0},
        {"iris", 8, PELK_LEAKY_RELU, PELK_SIGMOID, PELK_ERRORFUNC_TANH, PELK_TRAIN_ADAM, 0.01f, 16, 100, 93.0},
        {"iris", 8, PELK_RELU, PELK_SOFTMAX, PELK_ERRORFUNC_CROSS_ENTROPY, PELK_TRAIN_RPROP, 0.0f, 0, 100, 93.0},
        {"iris", 8, PELK_LEAKY_RELU, PELK_SIGMOID, PELK_ERRORFUNC_LINEAR, PELK_TRAIN_RPROP, 0.0f, 0, 100, 93.0},
        {"iris", 8, PELK_RELU, PELK_SOFTMAX, PELK_ERRORFUNC_CROSS_ENTROPY, PELK_TRAIN_INCREMENTAL, 0.0f, 0, 100, 93.0},
    };
    for (const LearningCase &c : cases) {
        DataPtr train(pelk_read_train_from_file(data_path(std::string(c.set) + ".train").c_str()));
        DataPtr test(pelk_read_train_from_file(data_path(std::string(c.set) + ".test").c_str()));
        ASSERT_NE(train, nullptr);
        ASSERT_NE(test, nullptr);
        // The seed covers the creation, and the weights are used as created, without the redraw
        // that network_of does. The limits in the table belong to these starting weights, so
        // another seed may miss them.
        pelk_set_random_seed(1);
        NetworkPtr net(pelk_create(1.0f, 0.1f, 3, train->num_input, c.hidden_neurons, train->num_output));
        pelk_use_system_random();
        ASSERT_NE(net, nullptr);
        pelk_set_activation_function_hidden(net.get(), c.hidden);
        pelk_set_activation_function_output(net.get(), c.output);
        pelk_set_train_error_function(net.get(), c.error_function);
        pelk_set_training_algorithm(net.get(), c.algorithm);
        // For the other rows the zeros are placeholders and must not reach the setters; a batch
        // size of 0 would be refused and leave an error code that fails the check below.
        if (c.batch_size != 0) {
            pelk_set_adam_step_size(net.get(), c.adam_step_size);
            pelk_set_batch_size(net.get(), c.batch_size);
        }
        pelk_train_on_data(net.get(), train.get(), c.epochs, 0, 0.0f);
        EXPECT_EQ(net->error.error_code, PELK_E_NONE) << c.set;
        const std::string what = std::string(c.set) + ", functions " + std::to_string(c.hidden) + "/" +
                                 std::to_string(c.output) + ", error function " + std::to_string(c.error_function) +
                                 ", algorithm " + std::to_string(c.algorithm);
        // Measured on the .test file, whose pairs training did not see, so fitting the training
        // pairs closely is not enough to pass.
        EXPECT_GE(accuracy(net.get(), test.get()), c.least_accuracy) << what;
    }
}

}  // namespace
