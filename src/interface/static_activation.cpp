// The activation-function part of the static interface: what the forward
// pass and back-propagation make of each function, and the fixed-point
// stepwise tables.
#include <cmath>
#include <cstring>

#include "execution/activation.hpp"
#include "pelk_static.h"

namespace {

struct Facts {
    uint32_t function;
    bool symmetric;
    double lower, upper;
    bool trainable;       // as the derivative of the training steps
    bool runs_floating;   // as pelk_activation_step of each configuration
    bool runs_fixed;
};

// The forward pass evaluates the linear function (floating only), the
// thresholds and the sigmoids; back-propagation differentiates the linear
// function and the sigmoids.
constexpr Facts kFacts[] = {
    {PELK_LINEAR, false, -INFINITY, INFINITY, true, true, false},
    {PELK_THRESHOLD, false, 0.0, 1.0, false, true, true},
    {PELK_THRESHOLD_SYMMETRIC, true, -1.0, 1.0, false, true, true},
    {PELK_SIGMOID, false, 0.0, 1.0, true, true, true},
    {PELK_SIGMOID_STEPWISE, false, 0.0, 1.0, true, true, true},
    {PELK_SIGMOID_SYMMETRIC, true, -1.0, 1.0, true, true, true},
    {PELK_SIGMOID_SYMMETRIC_STEPWISE, true, -1.0, 1.0, true, true, true},
    {PELK_GAUSSIAN, false, 0.0, 1.0, false, false, false},
    {PELK_GAUSSIAN_STEPWISE, false, 0.0, 1.0, false, false, false},
    {PELK_ELLIOT, false, 0.0, 1.0, false, false, false},
    {PELK_ELLIOT_SYMMETRIC, true, -1.0, 1.0, false, false, false},
};
static_assert(sizeof kFacts / sizeof kFacts[0] == PELK_ELLIOT_SYMMETRIC + 1, "facts for every function");

bool has_table(uint32_t function) { return function >= PELK_SIGMOID && function <= PELK_SIGMOID_SYMMETRIC_STEPWISE; }

}  // namespace

int32_t pelk_static_activation_facts_of(uint32_t function, pelk_static_activation_facts *facts) {
    std::memset(facts, 0, sizeof *facts);
    const char *name = pelk_activation_function_name(function);
    if (name == nullptr) return -1;
    const Facts &f = kFacts[function];
    facts->name = name;
    facts->symmetric = f.symmetric;
    facts->lower = f.lower;
    facts->upper = f.upper;
    facts->trainable = f.trainable;
    facts->runs_floating = f.runs_floating;
    facts->runs_fixed = f.runs_fixed;
    facts->has_table = has_table(function);
    return 0;
}

void pelk_static_fixed_stepwise_table(uint32_t function, int32_t steepness, uint32_t decimal_point,
                                      int32_t results[6], int32_t values[6]) {
    // What the fixed-point reader builds from the steepness and multiplier it
    // has just read.
    const uint32_t shift = decimal_point <= 30 ? decimal_point : 30;
    pelk::build_fixed_stepwise_table(function, static_cast<double>(steepness), 1u << shift, results, values);
}
