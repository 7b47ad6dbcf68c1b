// The Quickprop update on connections whose state is set by hand.
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "training/batch_training.hpp"
#include "training/quickprop.hpp"
#include "support/training_test_support.hpp"

using namespace pelk_testing;

namespace {

// Checks single Quickprop updates by writing weights, previous steps and slopes straight into a
// small network and comparing the state afterwards with steps worked out by hand. Each case
// occupies one connection, so one update covers a whole table. connections builds and prepares the
// network, run loads the table and applies the update, and epsilon_for gives the factor of the
// gradient term.
struct QuickCase {
    const char *name;
    double weight, previous_step, previous_slope, slope;
    double step;  // expected new step (and weight change)
};

// The n - 1 inputs and the bias feed one output neuron, which makes n connections. The arrays must
// be prepared here because run writes into them directly. A failed creation is passed on as null
// for the caller's ASSERT_NE.
NetworkPtr connections(uint32_t n) {
    NetworkPtr net(pelk_create(1.0f, 0.7f, 2, n - 1, 1u));
    if (net == nullptr) return net;
    pelk_set_training_algorithm(net.get(), PELK_TRAIN_QUICKPROP);
    pelk::training::prepare_training_arrays(net.get());
    return net;
}

// The table must have one case for each connection of the network, since case k fills slot k of
// every array.
void run(pelk_network *net, const std::vector<QuickCase> &cases, uint32_t pairs) {
    std::vector<pelk_value> weights;
    for (const QuickCase &c : cases) weights.push_back(c.weight);
    set_weights(net, weights);
    for (uint32_t k = 0; k < cases.size(); ++k) {
        net->previous_steps[k] = cases[k].previous_step;
        net->previous_slopes[k] = cases[k].previous_slope;
        net->slopes[k] = cases[k].slope;
    }
    pelk::training::apply_quickprop_update(net, pairs);
}

// Given as bits so that the exact float is widened to double, with no rounding of a decimal
// literal.
const double kDecay = static_cast<double>(std::bit_cast<float>(0xB8D1B717u));

// Divides in double, rounds to float and widens again; skipping the rounding would shift the
// expected steps by more than EXPECT_DOUBLE_EQ allows. For 4 pairs the result is about 0.175.
double epsilon_for(uint32_t pairs) {
    return static_cast<double>(static_cast<float>(static_cast<double>(0.7f) / pairs));
}

}  // namespace

TEST(Quickprop, GradientGrowthAndParabolaTerms) {
    const double eps = epsilon_for(4);
    // Weights 0 keep the decay out of the slope, except where it is the case.
    const std::vector<QuickCase> cases = {
        {"no previous step: gradient step with decay", 0.5, 0.0, 0.0, 0.2, eps * (kDecay * 0.5 + 0.2)},
        {"previous step at the bound counts as none", 0.0, 0.001, 0.3, 0.2, eps * 0.2},
        {"growth limit, positive", 0.0, 0.01, 0.1, 0.2, eps * 0.2 + 1.75 * 0.01},
        {"growth limit, negative", 0.0, -0.01, -0.1, -0.2, eps * -0.2 + 1.75 * -0.01},
        {"parabola, positive slope", 0.0, 0.01, 1.0, 0.2, eps * 0.2 + 0.01 * 0.2 / 0.8},
        {"parabola, slope turned", 0.0, 0.01, 0.5, -0.5, 0.01 * -0.5 / 1.0},
        {"parabola, negative step", 0.0, -0.02, -0.4, 0.1, -0.02 * 0.1 / -0.5},
        // Shrink is 1.75 / 2.75 rounded to a float (0.63636362...): a slope
        // between that and the double quotient takes the growth limit.
        {"shrink as a float", 0.0, 0.01, 1.0, 0.63636363, eps * 0.63636363 + 1.75 * 0.01},
    };
    NetworkPtr net = connections(static_cast<uint32_t>(cases.size()));
    ASSERT_NE(net, nullptr);
    run(net.get(), cases, 4);
    const pelk_value *w = pelk::network::first_weight(net.get());
    for (uint32_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        EXPECT_DOUBLE_EQ(net->previous_steps[k], cases[k].step);
        EXPECT_DOUBLE_EQ(w[k], cases[k].weight + cases[k].step);
        // The slope is stored with its decay included, and the accumulator below is cleared for
        // the next epoch.
        EXPECT_DOUBLE_EQ(net->previous_slopes[k], kDecay * cases[k].weight + cases[k].slope);
        EXPECT_EQ(net->slopes[k], 0.0);
    }
}

// The step field is unused here. Taking the gradient term off each result must leave the same
// remainder for 1 and 5 pairs: about 0.0175 for growth and 0.0025 for the parabola.
TEST(Quickprop, PairCountScalesOnlyTheGradientTerm) {
    const std::vector<QuickCase> cases = {
        {"growth", 0.0, 0.01, 0.1, 0.2, 0},
        {"parabola", 0.0, 0.01, 1.0, 0.2, 0},
    };
    NetworkPtr one = connections(2);
    NetworkPtr five = connections(2);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(five, nullptr);
    run(one.get(), cases, 1);
    run(five.get(), cases, 5);
    for (uint32_t k = 0; k < 2; ++k)
        EXPECT_NEAR(one->previous_steps[k] - epsilon_for(1) * 0.2, five->previous_steps[k] - epsilon_for(5) * 0.2,
                    1e-15)
            << cases[k].name;
}

TEST(Quickprop, EqualSlopesGiveAFiniteStep) {
    // The parabola through two equal slopes has no minimum: its term is taken
    // as 0 instead of a division by zero.
    const std::vector<QuickCase> cases = {
        {"equal negative slopes after a positive step", 0.0, 0.01, -0.5, -0.5, 0.0},
        {"equal positive slopes after a negative step", 0.0, -0.01, 0.5, 0.5, 0.0},
        {"two zero slopes", 0.0, 0.01, 0.0, 0.0, 0.0},
    };
    NetworkPtr net = connections(3);
    ASSERT_NE(net, nullptr);
    run(net.get(), cases, 2);
    const pelk_value *w = pelk::network::first_weight(net.get());
    for (uint32_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        EXPECT_TRUE(std::isfinite(w[k]));
        EXPECT_EQ(w[k], 0.0);
        EXPECT_EQ(net->previous_steps[k], 0.0);
    }
    // The next epoch takes a plain gradient step.
    net->slopes[0] = -0.5;
    // The stored step is now 0, so no parabola is tried: the move is about 0.35 * -0.5 = -0.175
    // from weight 0.
    pelk::training::apply_quickprop_update(net.get(), 2);
    EXPECT_DOUBLE_EQ(w[0], epsilon_for(2) * -0.5);
}
