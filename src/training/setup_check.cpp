/*
 * Decides whether training may start, reading the network and the desired values without changing
 * a weight. Both overloads test the functions first and look at desired values only under the
 * cross-entropy, so a call reports one error at most. The set overload applies the single-pair
 * range test to its pairs in turn.
 */
#include "training/setup_check.hpp"

#include <cstdint>

#include "common/error_reporting.hpp"
#include "execution/activation_table.hpp"
#include "network/network_record.hpp"

namespace {

using pelk::execution::activation_facts;

// Softmax is an output function of at least two neurons, trained with the
// cross-entropy; the cross-entropy trains a softmax or a sigmoid (0 to 1)
// output layer.
bool functions_trainable(const pelk_network *net) {
    const bool has_hidden = pelk::num_layers(net) > 2;
    // Without a hidden layer the hidden function is not looked at, so a two-layer network passes
    // whatever that field holds.
    if (has_hidden && activation_facts(net->activation_function_hidden).whole_layer) return false;
    const bool softmax = activation_facts(net->activation_function_output).whole_layer;
    const bool cross_entropy = net->train_error_function == PELK_ERRORFUNC_CROSS_ENTROPY;
    if (softmax) return net->num_output >= 2 && cross_entropy;
    if (cross_entropy) return activation_facts(net->activation_function_output).approximates == PELK_SIGMOID;
    return true;
}

bool functions_checked(pelk_network *net) {
    if (functions_trainable(net)) return true;
    pelk::report_error(pelk::errors_of(net), PELK_E_TRAIN_ACTIVATION);
    return false;
}

// 0 to 1; NaN is outside.
bool desired_fit(const pelk_network *net, const pelk_value *desired) {
    // The negated test catches NaN, for which both comparisons are false.
    for (uint32_t i = 0; i < net->num_output; ++i)
        if (!(desired[i] >= 0.0 && desired[i] <= 1.0)) return false;
    return true;
}

void report_desired(pelk_network *net) {
    pelk::report_error(pelk::errors_of(net), PELK_E_INVALID_ARGUMENT,
                      "the cross-entropy error function needs desired outputs from 0 to 1");
}

}  // namespace

namespace pelk::training {

bool check_train_setup(pelk_network *net, const pelk_value *desired_output) {
    if (!functions_checked(net)) return false;
    if (net->train_error_function != PELK_ERRORFUNC_CROSS_ENTROPY || desired_fit(net, desired_output)) return true;
    report_desired(net);
    return false;
}

bool check_train_setup(pelk_network *net, const pelk_train_data *data) {
    if (!functions_checked(net)) return false;
    if (net->train_error_function != PELK_ERRORFUNC_CROSS_ENTROPY) return true;
    // Stops at the first unfit pair; a set without pairs passes.
    for (uint32_t p = 0; p < data->num_data; ++p) {
        if (!desired_fit(net, data->outputs[p])) {
            report_desired(net);
            return false;
        }
    }
    return true;
}

}  // namespace pelk::training
