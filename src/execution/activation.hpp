// Activation functions, their names and the stepwise tables that approximate
// the sigmoids without an exponential.
#pragma once

#include <cstdint>

#include "pelk.h"

// Rebuild the stepwise table of the hidden or output layers from the current
// function and steepness (and multiplier). Functions without a table leave it.
void pelk_rebuild_stepwise_hidden(pelk_network *net);
void pelk_rebuild_stepwise_output(pelk_network *net);

namespace pelk {

// The fixed-point stepwise table of a sigmoid function (3 to 6) for a raw
// steepness and a multiplier, in raw units. Compiled into both
// configurations, so that a floating program can build the table a
// fixed-point library would (the C exporter does).
void build_fixed_stepwise_table(uint32_t function, double steepness, uint32_t multiplier, int32_t results[6],
                                int32_t values[6]);

}  // namespace pelk

// Printed name of an activation function, or NULL for a number above 10.
const char *pelk_activation_function_name(uint32_t function);

// What one layer's activation step reads; taken once per pass.
struct pelk_activation_setting {
    uint32_t function;
    pelk_value steepness;
    pelk_value results[6];
    pelk_value values[6];
};

// Turns a weighted sum into a neuron value. Returns false, and leaves *value
// alone, for a function that cannot be evaluated in this configuration (the
// caller reports PELK_E_USE_ACTIVATION).
bool pelk_activation_step(const pelk_network *net, const pelk_activation_setting &setting, pelk_value sum,
                          pelk_value *value);

namespace pelk {

// The function, steepness and stepwise table of the hidden layers or of the
// output layer, copied out of the network.
pelk_activation_setting hidden_activation_setting(const pelk_network *net);
pelk_activation_setting output_activation_setting(const pelk_network *net);

}  // namespace pelk
