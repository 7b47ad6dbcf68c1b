// The RPROP update on connections whose state is set by hand. Connections do
// not influence each other, so one network holds one case per connection.
#include <cstdint>
#include <vector>

#include "training/batch_training.hpp"
#include "training/rprop.hpp"
#include "support/training_test_support.hpp"

using namespace pelk_testing;

namespace {

struct StepCase {
    const char *name;
    double previous_step, previous_slope, slope;
    double move, step, stored_slope;  // expected weight change and state
};

// A network with one output neuron and n connections (n - 1 inputs and the
// bias), all weights 0, prepared for RPROP.
NetworkPtr connections(uint32_t n) {
    NetworkPtr net(pelk_create(1.0f, 0.7f, 2, n - 1, 1u));
    if (net == nullptr) return net;
    set_weights(net.get(), std::vector<pelk_value>(n, 0.0));
    pelk::training::prepare_training_arrays(net.get());
    return net;
}

void load(pelk_network *net, const std::vector<StepCase> &cases) {
    for (uint32_t k = 0; k < cases.size(); ++k) {
        net->previous_steps[k] = cases[k].previous_step;
        net->previous_slopes[k] = cases[k].previous_slope;
        net->slopes[k] = cases[k].slope;
    }
}

void check(const pelk_network *net, const std::vector<StepCase> &cases, const std::vector<pelk_value> &before) {
    const pelk_value *w = pelk::network::first_weight(net);
    for (uint32_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        EXPECT_NEAR(w[k] - before[k], cases[k].move, 1e-7);
        EXPECT_NEAR(net->previous_steps[k], cases[k].step, 1e-7);
        EXPECT_EQ(net->previous_slopes[k], cases[k].stored_slope);
        EXPECT_EQ(net->slopes[k], 0.0);
    }
}

}  // namespace

TEST(Rprop, StepsGrowShrinkAndFloor) {
    // Defaults: increase 1.2, decrease 0.5, delta min 0, delta max 50.
    const std::vector<StepCase> cases = {
        {"keeps its positive sign", 0.1, 1.0, 2.0, 0.12, 0.12, 2.0},
        {"keeps its negative sign", 0.1, -1.0, -3.0, -0.12, 0.12, -3.0},
        {"grows to the maximum, not past it", 45.0, 1.0, 1.0, 50.0, 50.0, 1.0},
        {"changes sign: shrinks, stays, forgets the slope", 0.1, 1.0, -1.0, 0.0, 0.05, 0.0},
        {"epoch after a sign change: no step", 0.05, 0.0, -1.0, 0.0, 0.0, -1.0},
        {"small stored step is used as 0.001", 0.0005, 1.0, 1.0, 0.0012, 0.0012, 1.0},
        {"stored 0 shrinks from 0.001", 0.0, -1.0, 1.0, 0.0, 0.0005, 0.0},
        {"zero slope", 0.1, 1.0, 0.0, 0.0, 0.0, 0.0},
    };
    NetworkPtr net = connections(static_cast<uint32_t>(cases.size()));
    ASSERT_NE(net, nullptr);
    load(net.get(), cases);
    const std::vector<pelk_value> before = weights_of(net.get());
    pelk::training::apply_rprop_update(net.get(), 1);
    check(net.get(), cases, before);

    // The epoch after the step fell to 0 starts again from the floor.
    const std::vector<pelk_value> moved = weights_of(net.get());
    for (uint32_t k = 0; k < cases.size(); ++k) net->slopes[k] = -1.0;
    pelk::training::apply_rprop_update(net.get(), 1);
    EXPECT_NEAR(weights_of(net.get())[4] - moved[4], -0.0012, 1e-9);
    EXPECT_NEAR(net->previous_steps[4], 0.0012, 1e-9);
}

TEST(Rprop, FirstEpochAfterPreparation) {
    // Prepared slopes are 0.0125: positive slopes keep their sign, negative
    // ones change it.
    const std::vector<StepCase> cases = {
        {"positive", 0.0, 0.0125, 0.3, 0.0012, 0.0012, 0.3},
        {"negative", 0.0, 0.0125, -0.3, 0.0, 0.0005, 0.0},
    };
    NetworkPtr net = connections(2);
    ASSERT_NE(net, nullptr);
    for (uint32_t k = 0; k < 2; ++k) {
        ASSERT_EQ(net->previous_slopes[k], 0.0125);
        ASSERT_EQ(net->previous_steps[k], 0.0);
    }
    load(net.get(), cases);
    const std::vector<pelk_value> before = weights_of(net.get());
    pelk::training::apply_rprop_update(net.get(), 7);  // the pair count plays no part
    check(net.get(), cases, before);
}

TEST(Rprop, ParametersBoundTheStep) {
    const std::vector<StepCase> cases = {
        {"shrinks to delta min", 0.1, 1.0, -1.0, 0.0, 0.08, 0.0},
        {"grows to delta max", 0.1, 1.0, 1.0, 0.15, 0.15, 1.0},
        {"grows by the factor", 0.05, -1.0, -1.0, -0.1, 0.1, -1.0},
    };
    NetworkPtr net = connections(3);
    ASSERT_NE(net, nullptr);
    pelk_set_rprop_increase_factor(net.get(), 2.0f);
    pelk_set_rprop_decrease_factor(net.get(), 0.25f);
    pelk_set_rprop_delta_min(net.get(), 0.08f);
    pelk_set_rprop_delta_max(net.get(), 0.15f);
    load(net.get(), cases);
    const std::vector<pelk_value> before = weights_of(net.get());
    pelk::training::apply_rprop_update(net.get(), 1);
    for (uint32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(cases[k].name);
        EXPECT_NEAR(weights_of(net.get())[k] - before[k], cases[k].move, 1e-7);
        EXPECT_NEAR(net->previous_steps[k], cases[k].step, 1e-7);
    }
}
