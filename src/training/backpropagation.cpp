// Incremental back-propagation: one gradient step per training pair. The
// carrying back of the error terms is shared with the batch algorithms.

#include "training/backpropagation.hpp"

#include <cstdint>

#include "common/error_reporting.hpp"
#include "execution/activation_table.hpp"
#include "execution/packed_weights.hpp"
#include "network/network_record.hpp"
#include "training/add_scaled.hpp"
#include "training/connection_layout.hpp"
#include "training/derivatives.hpp"
#include "training/layered_pairs.hpp"
#include "training/output_error.hpp"
#include "training/setup_check.hpp"

namespace {

using pelk::training::AddScaled;

// Adds every neuron's term, weighted, to the terms of its sources.
void carry_back(pelk_network *net, const pelk_layer *layer, bool by_position, AddScaled add_scaled) {
    // The array holds one term per neuron of the whole network, indexed by neuron position, so the
    // previous layer's part starts at the index of its first neuron. The shares are added to what
    // is already there, never assigned, because a source can feed several neurons and, with
    // shortcuts, several layers.
    pelk_value *terms = net->error_terms;
    pelk_value *previous_terms = terms + pelk::neuron_index(net, (layer - 1)->neuron_begin);
    uint32_t stride = 0;
    if (by_position && pelk::training::uniform_rows(layer, &stride)) {
        // The bias neuron has no connections: the other neurons' terms are
        // the row factors.
        pelk::training::add_weighted_rows(previous_terms, layer->neuron_begin->weights, stride, pelk::layer_size(layer) - 1,
                               terms + pelk::neuron_index(net, layer->neuron_begin), stride);
        return;
    }
    for (const pelk_neuron *n = layer->neuron_begin; n != layer->neuron_end; ++n) {
        const pelk_value e = terms[pelk::neuron_index(net, n)];
        const pelk_value *weights = n->weights;
        if (by_position) {
            add_scaled(previous_terms, e, weights, pelk::training::positional_count(n, layer - 1));
        } else {
            // Without positional order a source may lie in any earlier layer, so each one's term
            // is looked up through its own pointer.
            for (uint32_t i = n->connection_count; i-- > 0;)
                terms[pelk::neuron_index(net, n->sources[i])] += e * weights[i];
        }
    }
}

}  // namespace

namespace pelk::training {

// The loop stops at the third layer: carrying it back completes the second layer, the first hidden
// one, and the input layer's terms need no derivative. With four layers it runs for layers 3 and
// 2, counted from 0; with two layers it does not run, and the hidden function is not looked at.
void propagate_error_terms(pelk_network *net) {
    const bool by_position = connects_by_position(net);
    const uint32_t function = net->activation_function_hidden;
    const pelk_value steepness = net->activation_steepness_hidden;
    const AddScaled add_scaled = add_scaled_kernel();

    // From the last layer down, so that every later layer (shortcuts
    // included) has added its share to a layer's terms before they are
    // multiplied by the derivative.
    for (pelk_layer *layer = net->layer_end - 1; layer - net->layer_begin >= 2; --layer) {
        carry_back(net, layer, by_position, add_scaled);

        if (!execution::activation_facts(function).trainable) {
            pelk::report_error(pelk::errors_of(net), PELK_E_TRAIN_ACTIVATION);
            return;
        }
        const pelk_layer *hidden = layer - 1;
        pelk_value *terms = net->error_terms + pelk::neuron_index(net, hidden->neuron_begin);
        // The derivative is computed from the value the forward pass stored in the neuron, so that
        // pass must have been this same pair's.
        for (const pelk_neuron *m = hidden->neuron_begin; m != hidden->neuron_end; ++m, ++terms)
            *terms = activation_derivative(function, steepness, m->value) * *terms;
    }
}

// Needs the finished terms of every layer and the neuron values of the same pair. With a learning
// rate of 0.5, a term of 0.2 and a source value of 0.5, delta is 0.1 and the weight grows by 0.05.
void apply_incremental_update(pelk_network *net) {
    const bool by_position = connects_by_position(net);
    const double learning_rate = static_cast<double>(net->learning_rate);
    const pelk_value *terms = net->error_terms;

    pelk_value gathered[kGatheredValues];
    const AddScaled add_scaled = add_scaled_kernel();
    for (pelk_layer *layer = net->layer_begin + 1; layer != net->layer_end; ++layer) {
        const pelk_neuron *previous = (layer - 1)->neuron_begin;
        // Side by side, the source values go through the vector step.
        const bool side_by_side = by_position && gather_values(layer - 1, gathered, kGatheredValues);
        uint32_t stride = 0;
        const uint32_t rows = pelk::layer_size(layer) - 1;
        // The bound on rows protects deltas, which has room for kGatheredValues entries. The
        // stride also serves as the row length, since the rows follow each other without gaps:
        // with a stride of 3, the second row is weights 3 to 5.
        if (side_by_side && rows <= kGatheredValues && uniform_rows(layer, &stride)) {
            pelk_value deltas[kGatheredValues];
            const pelk_value *layer_terms = terms + pelk::neuron_index(net, layer->neuron_begin);
            for (uint32_t m = 0; m < rows; ++m) deltas[m] = learning_rate * layer_terms[m];
            add_scaled_rows(layer->neuron_begin->weights, stride, rows, deltas, gathered, stride);
            continue;
        }
        for (pelk_neuron *n = layer->neuron_begin; n != layer->neuron_end; ++n) {
            const pelk_value delta = learning_rate * terms[pelk::neuron_index(net, n)];
            pelk_value *weights = n->weights;
            if (side_by_side) {
                add_scaled(weights, delta, gathered, positional_count(n, layer - 1));
            } else if (by_position) {
                for (uint32_t i = positional_count(n, layer - 1); i-- > 0;) weights[i] += delta * previous[i].value;
            } else {
                // Each weight takes its own change once, so the downward order here and the vector
                // step's order touch the same weights with the same products.
                for (uint32_t i = n->connection_count; i-- > 0;) weights[i] += delta * n->sources[i]->value;
            }
        }
    }
}

void train_pair_plainly(pelk_network *net, const pelk_value *input, const pelk_value *desired_output) {
    pelk_run(net, input);
    compute_output_error(net, desired_output);
    // Without error terms the output step failed (and said so): no weight
    // may change.
    if (net->error_terms == nullptr) return;
    // The carrying back must finish before the update, as it reads the weights the pair was run
    // with. A weight of 0.5 carries 0.1 for a term of 0.2; already moved to 0.55, it would carry
    // 0.11.
    propagate_error_terms(net);
    apply_incremental_update(net);
}

void train_pair(pelk_network *net, const pelk_value *input, const pelk_value *desired_output) {
    LayeredPairs pairs;
    // When prepare declines the network, the plain steps do the whole pair, forward pass included.
    if (pairs.prepare(net, false)) {
        pairs.train(input, desired_output);
        pairs.finish();
    } else
        train_pair_plainly(net, input, desired_output);
}

}  // namespace pelk::training

void pelk_train(pelk_network *net, const pelk_value *input, const pelk_value *desired_output) {
    // Lives until the function returns, so it spans the setup check and the whole training step.
    const pelk::execution::WeightsChanging changing(net);
    if (!pelk::training::check_train_setup(net, desired_output)) return;
    pelk::training::train_pair(net, input, desired_output);
}
