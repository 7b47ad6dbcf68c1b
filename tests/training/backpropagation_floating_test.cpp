// Back-propagation of the error terms and the incremental weight update.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/allocation.hpp"
#include "training/backpropagation.hpp"
#include "training/batch_training.hpp"
#include "training/output_error.hpp"
#include "support/training_test_support.hpp"

using namespace pelk_testing;

namespace {

// The index counts the bias neuron too, as the last one of its layer: in a hidden layer of two
// neurons, index 2 is the bias. Nothing checks the range.
pelk_neuron *neuron(pelk_network *net, uint32_t layer, uint32_t i) { return net->layer_begin[layer].neuron_begin + i; }

// Terms are stored by a neuron's position in the whole network, not in its layer. The array is
// allocated by a training step, so one must have run before this is called.
double term_of(const pelk_network *net, const pelk_neuron *n) { return net->error_terms[pelk::neuron_index(net, n)]; }

// The error that the output step measures for one pair, in double: the sum
// of the squared (for symmetric outputs halved) differences.
double pair_error(pelk_network *net, const std::vector<pelk_value> &input, const std::vector<pelk_value> &desired) {
    const pelk_value *out = pelk_run(net, input.data());
    // Symmetric outputs span -1 to 1, twice the width of 0 to 1, and halving brings the difference
    // to the same scale. With desired 0.9 and output -0.1 the difference 1.0 becomes 0.5 and adds
    // 0.25 to the error.
    const bool symmetric = net->activation_function_output == PELK_SIGMOID_SYMMETRIC;
    double e = 0;
    for (uint32_t i = 0; i < net->num_output; ++i) {
        const double d = symmetric ? (desired[i] - out[i]) / 2 : desired[i] - out[i];
        e += d * d;
    }
    return e;
}

struct GradientCase {
    std::string name;
    // A function instead of a finished network, so that each case starts from new weights and
    // empty slopes.
    NetworkPtr (*make)();
    pelk_activation_function hidden, output;
};

// Fixed seeds give the same weights in every run. All four builders end in two outputs, because
// the test uses one list of two desired values for every case.
NetworkPtr full_net() { return seeded_network({2, 3, 2}, 11, 1.0f, 0.5); }
NetworkPtr deep_net() { return seeded_network({2, 3, 3, 2}, 12, 1.0f, 0.5); }
NetworkPtr sparse_net() { return seeded_network({3, 4, 2}, 13, 0.6f, 0.5); }
// Built by hand, with the generator seeded just before the weights are drawn. A null network is
// passed on for the caller to assert on.
NetworkPtr shortcut_net() {
    NetworkPtr net(pelk_create_shortcut(0.7f, 4, 2u, 3u, 2u, 2u));
    if (net != nullptr) {
        pelk::seed_random(14);
        pelk_randomize_weights(net.get(), -0.5, 0.5);
    }
    return net;
}

}  // namespace

// With exact sigmoids and the linear error function the slope of every
// connection is -1/2 (symmetric outputs: -1) times the derivative of the
// pair's error with respect to the weight; central differences check it for
// every layout the propagation walks.
TEST(Backpropagation, SlopesMatchFiniteDifferences) {
    const GradientCase cases[] = {
        {"fully connected", full_net, PELK_SIGMOID, PELK_SIGMOID},
        {"four layers", deep_net, PELK_SIGMOID, PELK_SIGMOID},
        {"symmetric", deep_net, PELK_SIGMOID_SYMMETRIC, PELK_SIGMOID_SYMMETRIC},
        {"linear hidden", full_net, PELK_LINEAR, PELK_SIGMOID},
        {"sparse", sparse_net, PELK_SIGMOID, PELK_SIGMOID},
        {"shortcut", shortcut_net, PELK_SIGMOID_SYMMETRIC, PELK_SIGMOID},
    };
    for (const GradientCase &c : cases) {
        SCOPED_TRACE(c.name);
        NetworkPtr net = c.make();
        ASSERT_NE(net, nullptr);
        pelk_set_activation_function_hidden(net.get(), c.hidden);
        pelk_set_activation_function_output(net.get(), c.output);
        pelk_set_activation_steepness_hidden(net.get(), 0.7);
        pelk_set_activation_steepness_output(net.get(), 0.4);
        pelk_set_train_error_function(net.get(), PELK_ERRORFUNC_LINEAR);
        std::vector<pelk_value> input(net->num_input);
        // Gives 0.8, 0.2 and, for the network with three inputs, -0.4. No input is zero, which
        // would make the slopes of its connections zero whatever the terms are.
        for (uint32_t i = 0; i < net->num_input; ++i) input[i] = 0.8 - 0.6 * i;
        const std::vector<pelk_value> desired = {0.9, 0.1};

        // The order matters: the run sets the neuron values, the output step turns them into
        // output terms, propagation carries these back to the hidden layers, and the slopes
        // combine terms with values.
        pelk_run(net.get(), input.data());
        pelk::training::compute_output_error(net.get(), desired.data());
        pelk::training::propagate_error_terms(net.get());
        pelk::training::accumulate_slopes(net.get());
        ASSERT_NE(net->slopes, nullptr);
        const std::vector<pelk_value> slopes(net->slopes, net->slopes + net->total_connections);
        // For a difference d and output derivative y', a plain output has the slope d * y' and the
        // error derivative -2 * d * y', hence one half. For symmetric outputs d is already halved,
        // which leaves -d * y' and a factor of one.
        const double factor = c.output == PELK_SIGMOID_SYMMETRIC ? 1.0 : 0.5;

        pelk_value *w = pelk::network::first_weight(net.get());
        // Small enough for a truncation error of order h squared, yet large enough that rounding,
        // about 1e-16 / 1e-6 = 1e-10, stays well below the tolerance.
        const double h = 1e-6;
        for (uint32_t k = 0; k < net->total_connections; ++k) {
            const double saved = w[k];
            w[k] = saved + h;
            const double up = pair_error(net.get(), input, desired);
            w[k] = saved - h;
            const double down = pair_error(net.get(), input, desired);
            // The saved value is put back instead of adding h again, which could leave a rounding
            // error in the weight for all later connections.
            w[k] = saved;
            const double expected = -factor * (up - down) / (2 * h);
            // The absolute part covers slopes near zero, where a purely relative tolerance would
            // shrink to nothing.
            EXPECT_NEAR(slopes[k], expected, 1e-8 + 1e-6 * std::fabs(expected)) << "connection " << k;
        }
    }
}

TEST(Backpropagation, WithoutHiddenLayerOnlyTheOutputWeightsMove) {
    NetworkPtr net(pelk_create(1.0f, 0.7f, 2, 2u, 1u));
    ASSERT_NE(net, nullptr);
    // Two input weights, then the bias. The sum is 0.3 * 1 - 0.2 * 0.5 + 0.1 = 0.3, for which the
    // exact sigmoid gives about 0.5744, so the value checked below tells the table from the exact
    // function.
    set_weights(net.get(), {0.3, -0.2, 0.1});
    pelk_set_train_error_function(net.get(), PELK_ERRORFUNC_LINEAR);
    const pelk_value input[2] = {1.0, 0.5};
    const pelk_value desired[1] = {1.0};
    pelk_train(net.get(), input, desired);

    // Output 0.568268 from the stepwise table; its term is the derivative
    // times the difference.
    const double y = neuron(net.get(), 1, 0)->value;
    EXPECT_NEAR(y, 0.568268, 1e-6);
    const double term = term_of(net.get(), neuron(net.get(), 1, 0));
    // Twice the steepness 0.5, times y * (1 - y), times the difference 1 - y: about 0.1059. The
    // factors are multiplied in a fixed order to stay within the few last digits that the
    // comparison allows.
    EXPECT_DOUBLE_EQ(term, ((2.0 * 0.5) * y) * (1.0 - y) * (1.0 - y));
    // The rate is a float, and 0.7f widened to double is not 0.7; the exact comparison below would
    // fail with a double literal. The step is about 0.0741, so the first weight goes from 0.3 to
    // about 0.3741.
    const double delta = static_cast<double>(0.7f) * term;
    EXPECT_EQ(weights_of(net.get()), (std::vector<pelk_value>{0.3 + delta * 1.0, -0.2 + delta * 0.5, 0.1 + delta}));
}

TEST(Backpropagation, LinearHiddenNeuronsHalveTheCarriedSum) {
    NetworkPtr net(pelk_create(1.0f, 0.7f, 3, 2u, 2u, 2u));
    ASSERT_NE(net, nullptr);
    pelk_set_activation_function_hidden(net.get(), PELK_LINEAR);
    pelk_set_activation_steepness_hidden(net.get(), 0.5);
    // Hidden 2 x 3 weights, then output 2 x 3 (the hidden bias last).
    set_weights(net.get(), {0.1, 0.2, 0.3, -0.1, 0.4, 0.2, 0.5, -0.3, 0.1, 0.7, 0.2, -0.4});
    const pelk_value input[2] = {0.5, -0.25};
    const pelk_value desired[2] = {1.0, 0.0};
    // The steps are called one by one instead of through pelk_train, so no weight is updated and
    // the expectations can use the numbers set above.
    pelk_run(net.get(), input);
    pelk::training::compute_output_error(net.get(), desired);
    const double t0 = term_of(net.get(), neuron(net.get(), 2, 0));
    const double t1 = term_of(net.get(), neuron(net.get(), 2, 1));
    pelk::training::propagate_error_terms(net.get());

    // 0.5 and 0.7 are the weights from the first hidden neuron to the two outputs, the 7th and
    // 10th in the list. The leading 0.5 is the steepness, which is the whole derivative of a
    // linear neuron.
    EXPECT_DOUBLE_EQ(term_of(net.get(), neuron(net.get(), 1, 0)), 0.5 * (t0 * 0.5 + t1 * 0.7));
    EXPECT_DOUBLE_EQ(term_of(net.get(), neuron(net.get(), 1, 1)), 0.5 * (t0 * -0.3 + t1 * 0.2));
    // The bias neuron collects a term too; nothing feeds on it.
    EXPECT_DOUBLE_EQ(term_of(net.get(), neuron(net.get(), 1, 2)), 0.5 * (t0 * 0.1 + t1 * -0.4));
    EXPECT_EQ(term_of(net.get(), neuron(net.get(), 0, 0)), 0.0);  // the input layer is never visited
}

TEST(Backpropagation, UntrainableHiddenFunctionIsReportedOncePerPair) {
    NetworkPtr net = seeded_network({2, 2, 1}, 5);
    ASSERT_NE(net, nullptr);
    LogFile log;
    pelk_set_error_log(&net->error, log.get());
    pelk_set_activation_function_hidden(net.get(), PELK_THRESHOLD);
    const pelk_value input[2] = {0.5, -0.5};
    const pelk_value desired[1] = {1.0};

    const std::vector<pelk_value> before = weights_of(net.get());
    pelk_train(net.get(), input, desired);
    // The output neuron still learns (its bias weight is the last one); the
    // hidden terms are the carried sums without a derivative.
    const double t = term_of(net.get(), neuron(net.get(), 2, 0));
    // With a zero term the checks below would hold even if nothing had been trained.
    EXPECT_NE(t, 0.0);
    // Weights 0 to 5 belong to the hidden layer and 6 to 8 to the output neuron. The bias value is
    // 1, so weight 8 moves by the rate times the term.
    EXPECT_EQ(weights_of(net.get())[8], before[8] + static_cast<double>(0.7f) * t);
    // The weight from before the step is expected, since the terms are carried back before the
    // output weights change.
    EXPECT_EQ(term_of(net.get(), neuron(net.get(), 1, 0)), t * before[6]);
    EXPECT_EQ(term_of(net.get(), neuron(net.get(), 1, 1)), t * before[7]);

    pelk_train(net.get(), input, desired);
    const std::string line = "PELK Error 12: Unable to train with the selected activation function.\n";
    // Two hidden neurons and two pairs give exactly two lines, so the report is made per pair and
    // not per neuron.
    EXPECT_EQ(log.contents(), line + line);
    EXPECT_EQ(net->error.error_code, PELK_E_TRAIN_ACTIVATION);
}

TEST(Backpropagation, NoMemoryForTheTermsChangesNoWeight) {
    NetworkPtr net = seeded_network({2, 2, 1}, 6);
    ASSERT_NE(net, nullptr);
    LogFile log;
    pelk_set_error_log(&net->error, log.get());
    const std::vector<pelk_value> before = weights_of(net.get());
    const pelk_value input[2] = {0.5, -0.5};
    const pelk_value desired[1] = {1.0};
    // Set after the network is built and its weights are copied, so that the failure falls inside
    // the training step. The 0 below switches it off again, which the last step of the test relies
    // on.
    pelk::fail_allocation_after(1);
    pelk_train(net.get(), input, desired);
    pelk::fail_allocation_after(0);
    EXPECT_EQ(net->error.error_code, PELK_E_NO_MEMORY);
    EXPECT_EQ(weights_of(net.get()), before);

    pelk_train(net.get(), input, desired);  // the next step allocates and trains
    EXPECT_NE(weights_of(net.get()), before);
}
