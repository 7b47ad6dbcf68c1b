// Incremental training of fully connected layered networks on gathered
// values. The forward pass is the one pelk_run takes for such a network (the
// same layer kernels and activation step, on the same gathered layout),
// without gathering the values again for every step; the carrying back of a
// layer's terms and the update of its weights share one walk over the
// weights, each weight read for the carried sum before it changes, as the
// plain order (all terms first, then all weights) reads it. The first layer
// carries nothing back, so over an epoch its weights are kept by columns and
// its update joins the next pair's sums (column_sums.hpp).

#include "training/layered_pairs.hpp"

#include <cstdint>
#include <cstring>

#include "common/allocation.hpp"
#include "common/layout.hpp"
#include "common/value.hpp"
#include "execution/activation_table.hpp"
#include "execution/dense_kernels.hpp"
#include "network/network_extras.hpp"
#include "training/add_scaled.hpp"
#include "training/column_sums.hpp"
#include "training/connection_layout.hpp"
#include "training/term_derivatives.hpp"

namespace pelk::training {

LayeredPairs::~LayeredPairs() {
    if (values_ != stack_) pelk::release(values_);
    pelk::release(columns_);
}

bool LayeredPairs::prepare(pelk_network *net, bool many_pairs) {
    if (!connects_by_position(net) || net->total_connections <= execution::kSmallNetworkConnections) return false;
    // Every value of a layer is a source of the next and collects a
    // carried term: every layer after the first in rows of the one before.
    LayerRows rows;
    if (net->error_terms == nullptr || !describe_layer_rows(net, &rows)) return false;
    // The gathered arrays and the error terms are indexed like the block.
    if (neuron_index(net, net->layer_end[-1].neuron_end) != net->total_neurons) return false;
    const bool has_hidden = num_layers(net) > 2;
    hidden_ = execution::hidden_activation_setting(net);
    output_ = execution::output_activation_setting(net);
    if (has_hidden && (!execution::runs_in(hidden_.function, kFixed) ||
                       !execution::activation_facts(hidden_.function).trainable))
        return false;
    if (!execution::runs_in(output_.function, kFixed)) return false;

    const uint32_t total = net->total_neurons;
    values_ = total <= kStackValues ? stack_ : allocate_array<pelk_value>(2 * static_cast<uint64_t>(total));
    if (values_ == nullptr) return false;
    deltas_ = values_ + (values_ == stack_ ? kStackValues : total);
    net_ = net;
    rule_ = output_rule(net);
    // The bias slots hold 1 for good: the pairs write the other values only.
    const pelk_value one = one_of(net);
    for (const pelk_layer *layer = net->layer_begin; layer + 1 != net->layer_end; ++layer)
        values_[neuron_index(net, layer->neuron_end - 1)] = one;
    trained_ = false;
    // Without memory for the columns, the first layer stays in its rows.
    if (many_pairs) take_first_layer_by_columns();
    return true;
}

void LayeredPairs::take_first_layer_by_columns() {
    const pelk_layer *first = net_->layer_begin + 1;
    // A layer's rows times their stride count connections, so the padded
    // height fits 32 bits.
    const uint64_t rows = layer_size(first) - 1;
    const uint64_t height = (rows + kColumnRowMultiple - 1) / kColumnRowMultiple * kColumnRowMultiple;
    const uint64_t stride = layer_size(net_->layer_begin);
    // The columns, the deltas of their rows, and the next pair's sources.
    columns_ = allocate_array<pelk_value>(height * stride + height + stride);
    if (columns_ == nullptr) return;
    height_ = static_cast<uint32_t>(height);
    stride_ = static_cast<uint32_t>(stride);
    column_deltas_ = columns_ + height * stride;
    next_input_ = column_deltas_ + height;
    next_input_[stride - 1] = one_of(net_);
    const pelk_value *weights = first->neuron_begin->weights;
    for (uint64_t r = 0; r < rows; ++r)
        for (uint64_t j = 0; j < stride; ++j) columns_[j * height + r] = weights[r * stride + j];
    update_pending_ = false;
}

void LayeredPairs::first_layer_sums(const pelk_value *input, uint32_t rows, pelk_value *sums) {
    const uint32_t count = net_->num_input;
    if (columns_ == nullptr) {
        std::memcpy(values_, input, sizeof(pelk_value) * count);
        const execution::DenseRun run = {values_, 0, count + 1};
        execution::dense_sums((net_->layer_begin + 1)->neuron_begin->weights, count + 1, rows, &run, 1,
                              decimal_point_of(net_), sums);
        return;
    }
    // The last pair's update still waits, its sources in values_: each
    // weight takes it on the way into this pair's sums.
    std::memcpy(next_input_, input, sizeof(pelk_value) * count);
    if (update_pending_)
        update_and_sum_columns(columns_, height_, rows, stride_, column_deltas_, values_, next_input_, sums);
    else
        column_sums(columns_, height_, rows, stride_, next_input_, sums);
    update_pending_ = false;
    std::memcpy(values_, input, sizeof(pelk_value) * count);
}

void LayeredPairs::forward(const pelk_value *input) {
    pelk_network *net = net_;
    const pelk_layer *last = net->layer_end - 1;
    for (const pelk_layer *k = net->layer_begin + 1; k != net->layer_end; ++k) {
        const pelk_layer *previous = k - 1;
        const uint32_t stride = layer_size(previous);
        const uint32_t rows = layer_size(k) - 1;
        pelk_value *sums = values_ + neuron_index(net, k->neuron_begin);
        if (previous == net->layer_begin) {
            first_layer_sums(input, rows, sums);
        } else {
            const execution::DenseRun run = {values_ + neuron_index(net, previous->neuron_begin), 0, stride};
            execution::dense_sums(k->neuron_begin->weights, stride, rows, &run, 1, decimal_point_of(net), sums);
        }
        // prepare() has made sure that the step evaluates the function.
        execution::activate_values(net, k == last ? output_ : hidden_, sums, rows);
    }
}

void LayeredPairs::finish() {
    if (!trained_) return;
    pelk_network *net = net_;
    if (columns_ != nullptr) {
        // The weights back to their rows, then the last pair's update as
        // the row path makes it.
        const pelk_layer *first = net->layer_begin + 1;
        const uint32_t rows = layer_size(first) - 1;
        pelk_value *weights = first->neuron_begin->weights;
        for (uint64_t r = 0; r < rows; ++r)
            for (uint64_t j = 0; j < stride_; ++j) weights[r * stride_ + j] = columns_[j * height_ + r];
        if (update_pending_) add_scaled_rows(weights, stride_, rows, column_deltas_, values_, stride_);
        update_pending_ = false;
    }
    pelk_neuron *block = net->layer_begin->neuron_begin;
    // Every neuron the pass sets: all but the output layer's bias.
    const pelk_layer *last = net->layer_end - 1;
    const uint32_t output_bias = neuron_index(net, last->neuron_end - 1);
    for (uint32_t n = 0; n < output_bias; ++n) block[n].value = values_[n];
    const pelk_value *outputs = values_ + neuron_index(net, last->neuron_begin);
    for (uint32_t i = 0; i < net->num_output; ++i) net->outputs[i] = outputs[i];
}

void LayeredPairs::backward() {
    pelk_network *net = net_;
    const double learning_rate = static_cast<double>(net->learning_rate);
    pelk_value *terms = net->error_terms;
    for (const pelk_layer *k = net->layer_end - 1; k != net->layer_begin; --k) {
        const pelk_layer *previous = k - 1;
        const uint32_t stride = layer_size(previous);
        const uint32_t rows = layer_size(k) - 1;
        const uint32_t begin = neuron_index(net, k->neuron_begin);
        const uint32_t source = neuron_index(net, previous->neuron_begin);
        // The first layer's update waits for the next pair's sums where
        // the layer is by columns.
        const bool first = previous == net->layer_begin;
        pelk_value *deltas = first && columns_ != nullptr ? column_deltas_ : deltas_ + begin;
        for (uint32_t m = 0; m < rows; ++m) deltas[m] = learning_rate * terms[begin + m];
        pelk_value *weights = k->neuron_begin->weights;
        if (first) {
            if (columns_ != nullptr)
                update_pending_ = true;
            else
                add_scaled_rows(weights, stride, rows, deltas, values_ + source, stride);
            continue;
        }
        carry_and_scale_rows(weights, stride, rows, terms + begin, deltas_ + begin, values_ + source, stride,
                             terms + source);
        multiply_by_derivatives(hidden_.function, hidden_.steepness, values_ + source, terms + source, stride);
    }
}

void LayeredPairs::train(const pelk_value *input, const pelk_value *desired_output) {
    pelk_network *net = net_;
    // The terms no pair writes (the inputs', the output bias's) are 0, as the
    // output step leaves them; set once the first pair trains.
    if (!trained_)
        for (uint32_t n = 0; n < net->total_neurons; ++n) net->error_terms[n] = 0.0;
    forward(input);
    const uint32_t first = neuron_index(net, (net->layer_end - 1)->neuron_begin);
    output_terms(rule_, desired_output, values_ + first, net->error_terms + first, net->num_output, &net->mse_sum,
                 &network::extras_of(net).cross_entropy_sum);
    ++net->mse_count;
    backward();
    trained_ = true;
}

}  // namespace pelk::training
