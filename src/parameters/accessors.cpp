// Getters and setters of the network parameters. Setters store what they are
// given; those of an activation function or a steepness rebuild the stepwise
// table of their layer group so that it always matches the current setting.
#include <cstdint>

#include "execution/activation.hpp"
#include "pelk.h"

// Exposes the tunable settings of a network record as plain functions, each of which dereferences
// net without a check, so net must not be null. Getters return the stored field. Setters overwrite
// it and return no status, and for the training constants nothing else follows. A change of
// activation function or steepness has a second step: the field is written, then the table of the
// hidden or the output group is rebuilt from the network. The steepness functions exist under two
// word orders that reach the same field, the second setter by way of the first.
pelk_training_algorithm pelk_get_training_algorithm(const pelk_network *net) { return net->training_algorithm; }
// Only the selector changes here; the slope and previous-step arrays of the network keep whatever
// the former algorithm left in them.
void pelk_set_training_algorithm(pelk_network *net, pelk_training_algorithm training_algorithm) {
    net->training_algorithm = training_algorithm;
}

float pelk_get_learning_rate(const pelk_network *net) { return net->learning_rate; }
void pelk_set_learning_rate(pelk_network *net, float learning_rate) { net->learning_rate = learning_rate; }

pelk_activation_function pelk_get_activation_function_hidden(const pelk_network *net) {
    return net->activation_function_hidden;
}
void pelk_set_activation_function_hidden(pelk_network *net, pelk_activation_function activation_function) {
    // The rebuild receives nothing but the network, so the new function has to be in the record
    // before the call; in the reverse order the table would be built for the old one.
    net->activation_function_hidden = activation_function;
    pelk::execution::rebuild_stepwise_hidden(net);
}

pelk_activation_function pelk_get_activation_function_output(const pelk_network *net) {
    return net->activation_function_output;
}
void pelk_set_activation_function_output(pelk_network *net, pelk_activation_function activation_function) {
    net->activation_function_output = activation_function;
    // Only the output group is rebuilt, because the hidden group's function has not changed.
    pelk::execution::rebuild_stepwise_output(net);
}

pelk_value pelk_get_activation_steepness_hidden(const pelk_network *net) { return net->activation_steepness_hidden; }
pelk_value pelk_get_activation_hidden_steepness(const pelk_network *net) { return net->activation_steepness_hidden; }
void pelk_set_activation_steepness_hidden(pelk_network *net, pelk_value steepness) {
    // Store first, then rebuild, as for the function: the table depends on the steepness as well.
    net->activation_steepness_hidden = steepness;
    pelk::execution::rebuild_stepwise_hidden(net);
}
// Forwards instead of writing the field itself, so that the rebuild cannot be missed under this
// spelling.
void pelk_set_activation_hidden_steepness(pelk_network *net, pelk_value steepness) {
    pelk_set_activation_steepness_hidden(net, steepness);
}

pelk_value pelk_get_activation_steepness_output(const pelk_network *net) { return net->activation_steepness_output; }
pelk_value pelk_get_activation_output_steepness(const pelk_network *net) { return net->activation_steepness_output; }
void pelk_set_activation_steepness_output(pelk_network *net, pelk_value steepness) {
    net->activation_steepness_output = steepness;
    pelk::execution::rebuild_stepwise_output(net);
}
void pelk_set_activation_output_steepness(pelk_network *net, pelk_value steepness) {
    pelk_set_activation_steepness_output(net, steepness);
}

pelk_train_error_function pelk_get_train_error_function(const pelk_network *net) {
    return net->train_error_function;
}
void pelk_set_train_error_function(pelk_network *net, pelk_train_error_function train_error_function) {
    net->train_error_function = train_error_function;
}

float pelk_get_quickprop_decay(const pelk_network *net) { return net->quickprop_decay; }
void pelk_set_quickprop_decay(pelk_network *net, float quickprop_decay) { net->quickprop_decay = quickprop_decay; }

float pelk_get_quickprop_mu(const pelk_network *net) { return net->quickprop_mu; }
void pelk_set_quickprop_mu(pelk_network *net, float quickprop_mu) { net->quickprop_mu = quickprop_mu; }

float pelk_get_rprop_increase_factor(const pelk_network *net) { return net->rprop_increase_factor; }
void pelk_set_rprop_increase_factor(pelk_network *net, float rprop_increase_factor) {
    net->rprop_increase_factor = rprop_increase_factor;
}

float pelk_get_rprop_decrease_factor(const pelk_network *net) { return net->rprop_decrease_factor; }
void pelk_set_rprop_decrease_factor(pelk_network *net, float rprop_decrease_factor) {
    net->rprop_decrease_factor = rprop_decrease_factor;
}

float pelk_get_rprop_delta_min(const pelk_network *net) { return net->rprop_delta_min; }
// Neither bound is compared with the other, so the two can be set in either order.
void pelk_set_rprop_delta_min(pelk_network *net, float rprop_delta_min) { net->rprop_delta_min = rprop_delta_min; }

float pelk_get_rprop_delta_max(const pelk_network *net) { return net->rprop_delta_max; }
void pelk_set_rprop_delta_max(pelk_network *net, float rprop_delta_max) { net->rprop_delta_max = rprop_delta_max; }
