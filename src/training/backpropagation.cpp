// Incremental back-propagation: one gradient step per training pair. The
// carrying back of the error terms is shared with the batch algorithms.

#include <cstdint>

#include "errors/error_reporting.hpp"
#include "network/network_storage.hpp"
#include "training/training.hpp"

namespace {

bool has_derivative(uint32_t function) {
    switch (function) {
        case PELK_LINEAR:
        case PELK_SIGMOID:
        case PELK_SIGMOID_STEPWISE:
        case PELK_SIGMOID_SYMMETRIC:
        case PELK_SIGMOID_SYMMETRIC_STEPWISE:
            return true;
        default:
            return false;
    }
}

// Adds every neuron's term, weighted, to the terms of its sources.
void carry_back(pelk_network *net, const pelk_layer *layer, bool by_position) {
    pelk_value *terms = net->error_terms;
    pelk_value *previous_terms = terms + pelk_neuron_index(net, (layer - 1)->neuron_begin);
    for (const pelk_neuron *n = layer->neuron_begin; n != layer->neuron_end; ++n) {
        const pelk_value e = terms[pelk_neuron_index(net, n)];
        const pelk_value *weights = n->weights;
        if (by_position) {
            for (uint32_t i = pelk::positional_count(n, layer - 1); i-- > 0;) previous_terms[i] += e * weights[i];
        } else {
            for (uint32_t i = n->connection_count; i-- > 0;)
                terms[pelk_neuron_index(net, n->sources[i])] += e * weights[i];
        }
    }
}

}  // namespace

void pelk_propagate_error_terms(pelk_network *net) {
    const bool by_position = pelk::connects_by_position(net);
    const uint32_t function = net->activation_function_hidden;
    const pelk_value steepness = net->activation_steepness_hidden;

    // From the last layer down, so that every later layer (shortcuts
    // included) has added its share to a layer's terms before they are
    // multiplied by the derivative.
    for (pelk_layer *layer = net->layer_end - 1; layer - net->layer_begin >= 2; --layer) {
        carry_back(net, layer, by_position);

        if (!has_derivative(function)) {
            pelk_report_error(pelk_errors_of(net), PELK_E_TRAIN_ACTIVATION);
            return;
        }
        const pelk_layer *hidden = layer - 1;
        pelk_value *terms = net->error_terms + pelk_neuron_index(net, hidden->neuron_begin);
        for (const pelk_neuron *m = hidden->neuron_begin; m != hidden->neuron_end; ++m, ++terms)
            *terms = pelk_activation_derivative(function, steepness, m->value) * *terms;
    }
}

void pelk_apply_incremental_update(pelk_network *net) {
    const bool by_position = pelk::connects_by_position(net);
    const double learning_rate = static_cast<double>(net->learning_rate);
    const pelk_value *terms = net->error_terms;

    for (pelk_layer *layer = net->layer_begin + 1; layer != net->layer_end; ++layer) {
        const pelk_neuron *previous = (layer - 1)->neuron_begin;
        for (pelk_neuron *n = layer->neuron_begin; n != layer->neuron_end; ++n) {
            const pelk_value delta = learning_rate * terms[pelk_neuron_index(net, n)];
            pelk_value *weights = n->weights;
            if (by_position) {
                for (uint32_t i = pelk::positional_count(n, layer - 1); i-- > 0;) weights[i] += delta * previous[i].value;
            } else {
                for (uint32_t i = n->connection_count; i-- > 0;) weights[i] += delta * n->sources[i]->value;
            }
        }
    }
}

void pelk_train(pelk_network *net, const pelk_value *input, const pelk_value *desired_output) {
    pelk_run(net, input);
    pelk_compute_output_error(net, desired_output);
    // Without error terms the output step failed (and said so): no weight
    // may change.
    if (net->error_terms == nullptr) return;
    pelk_propagate_error_terms(net);
    pelk_apply_incremental_update(net);
}
