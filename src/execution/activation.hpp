// Evaluation of the activation functions (their facts are in
// activation_table.hpp) and the stepwise tables that approximate the sigmoids
// without an exponential.
#pragma once

#include <cstdint>

#include "common/value.hpp"
#include "pelk.h"

namespace pelk::execution {

// Rebuild the stepwise table of the hidden or output layers from the current
// function and steepness (and multiplier). Functions without a table leave it.
void rebuild_stepwise_hidden(pelk_network *net);
void rebuild_stepwise_output(pelk_network *net);

// The fixed-point stepwise table of a sigmoid function for a raw steepness
// and a multiplier, in raw units. Compiled into both configurations, so that
// a floating program can build the table a fixed-point library would (the C
// exporter does).
void build_fixed_stepwise_table(uint32_t function, double steepness, uint32_t multiplier, int32_t results[6],
                                int32_t values[6]);

// What one layer's activation step reads; taken once per pass.
struct ActivationSetting {
    uint32_t function;
    pelk_value steepness;
    pelk_value results[6];
    pelk_value values[6];
};

// The function, steepness and stepwise table of the hidden layers or of the
// output layer, copied out of the network. A function that needs its whole
// layer (softmax) belongs to the output layer: for the hidden layers it
// becomes a function nothing evaluates, so the pass reports
// PELK_E_USE_ACTIVATION.
ActivationSetting hidden_activation_setting(const pelk_network *net);
ActivationSetting output_activation_setting(const pelk_network *net);

// Turns a weighted sum into a neuron value. Returns false, and leaves *value
// alone, for a function that cannot be evaluated in this configuration (the
// caller reports PELK_E_USE_ACTIVATION).
bool activation_step(const pelk_network *net, const ActivationSetting &setting, pelk_value sum, pelk_value *value);

// The same step over `count` sums side by side, in place: every value is the
// one activation_step gives for its sum, to the bit (the exact sigmoids'
// last steps go through the vector kernels). Returns false, and changes
// nothing, for a function this configuration cannot evaluate.
bool activate_values(const pelk_network *net, const ActivationSetting &setting, pelk_value *values, uint32_t count);

// The same over the sums of `rows` neurons for `lanes` pairs side by side
// (values[neuron * lanes + pair]): each pair's values are those its own
// layer would get (softmax is taken over each pair's neurons).
bool activate_lanes(const pelk_network *net, const ActivationSetting &setting, pelk_value *values, uint32_t rows,
                    uint32_t lanes);

// For a function that needs its whole layer (softmax): activation_step has
// left each neuron's sum as its value; this turns the layer's sums into its
// values. Every other function, and a configuration that cannot evaluate
// the function, leaves the neurons alone.
void finish_layer(const ActivationSetting &setting, pelk_neuron *neurons, uint32_t count);

// The raw leak of the fixed-point leaky ReLU for a multiplier: 0.01 of it,
// rounded half up.
constexpr int32_t fixed_leak(uint32_t multiplier) {
    return static_cast<int32_t>((static_cast<uint64_t>(multiplier) * 2 + 100) / 200);
}

// The leak of the floating leaky ReLU.
inline constexpr double kLeak = 0.01;

// ReLU (leaky = false) and leaky ReLU in raw fixed-point units, whichever
// configuration evaluates them: t is the fixed-point product of the steepness
// and the sum, then the cut at 0, or the product of the raw leak and t.
inline int32_t fixed_rectified(bool leaky, int32_t steepness, int32_t sum, uint32_t decimal_point) {
    const int32_t t = fixed_multiply(steepness, sum, decimal_point);
    if (!leaky) return t < 0 ? 0 : t;
    return t > 0 ? t : fixed_multiply(fixed_leak(uint32_t{1} << decimal_point), t, decimal_point);
}

// ReLU (leaky = false) and leaky ReLU of a sum in this configuration's
// values, as the activation step evaluates them.
inline pelk_value rectified(bool leaky, pelk_value steepness, pelk_value sum, uint32_t decimal_point) {
    if constexpr (kFixed) {
        return fixed_rectified(leaky, steepness, sum, decimal_point);
    } else {
        (void)decimal_point;
        const pelk_value t = steepness * sum;
        if (!leaky) return t < 0.0 ? 0.0 : t;
        return t > 0.0 ? t : static_cast<pelk_value>(kLeak * t);
    }
}

}  // namespace pelk::execution
