// The vector paths of the forward pass and of training against the plain
// loops, bit for bit. The plain loops are written out here, as the library
// had them before it took vector paths: they are the definition of every
// result. Random networks (fully connected, sparse, shortcut; every
// activation function; layer sizes that fill the lanes and that do not) and
// random data sets run through the library with every instruction set this
// processor has and through the loops below, and every value the network
// holds afterwards must be the same to the last bit.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/error_reporting.hpp"
#include "execution/activation.hpp"
#include "execution/dense_kernels.hpp"
#include "execution/packed_weights.hpp"
#include "execution/sum_order.hpp"
#include "common/simd.hpp"
#include "common/value.hpp"
#include "common/allocation.hpp"
#include "network/network_extras.hpp"
#include "network/network_record.hpp"
#include "common/random_source.hpp"
#include "support/test_support.hpp"

using namespace pelk_testing;

namespace {

// ---------------------------------------------------------------------------
// The plain forward pass.

template <typename ValueAt>
pelk_value ref_add_terms(pelk_value sum, const pelk_value *weights, ValueAt value_at, uint32_t c,
                         uint32_t decimal_point) {
    // Fixed-point addition wraps modulo 2^32, so any order of terms gives the same sum and the
    // vector kernels may regroup them freely. The floating branch below has no such freedom. A
    // count of 0 returns the sum as it came in.
    if constexpr (kFixed) {
        for (uint32_t j = 0; j < c; ++j)
            sum = pelk::wrap_add(sum, pelk::fixed_multiply(weights[j], value_at(j), decimal_point));
        return sum;
    } else {
        (void)decimal_point;
        // Floating-point addition is not associative, so this order is part of the result. The c %
        // 4 leading terms are added one at a time from the highest index down, then the rest in
        // groups of four. With c = 6 the order is term 1, term 0, then the group 2 to 5.
        const uint32_t q = c % 4;
        for (uint32_t j = q; j > 0; --j) sum += weights[j - 1] * value_at(j - 1);
        for (uint32_t i = q; i < c; i += 4) {
            // A group is summed from left to right by itself before it joins the running sum.
            // Adding its four products to the sum one by one would round differently.
            const double g = ((weights[i] * value_at(i) + weights[i + 1] * value_at(i + 1)) +
                              weights[i + 2] * value_at(i + 2)) +
                             weights[i + 3] * value_at(i + 3);
            sum += g;
        }
        return sum;
    }
}

pelk_value ref_layer_terms(pelk_value sum, const pelk_value *weights, const pelk_neuron *first, uint32_t c,
                           uint32_t decimal_point) {
    return ref_add_terms(sum, weights, [first](uint32_t j) { return first[j].value; }, c, decimal_point);
}

// A neuron's weighted sum in three layouts: listed sources, shortcut layers followed by the
// previous layer, or the previous layer alone. The sum is carried through all the pieces, while
// weights and remaining advance together past the weights already used.
pelk_value ref_neuron_sum(const pelk_network *net, const pelk_layer *k, const pelk_neuron *neuron, bool full,
                          uint32_t decimal_point) {
    pelk_value sum = 0;
    const pelk_value *weights = neuron->weights;
    uint32_t remaining = neuron->connection_count;
    // Without full connection the position of a weight says nothing about where its value comes
    // from, so every value is fetched through the source pointers.
    if (!full) {
        const pelk_neuron *const *sources = neuron->sources;
        return ref_add_terms(sum, weights, [sources](uint32_t j) { return sources[j]->value; }, remaining,
                             decimal_point);
    }
    if (net->shortcut_connections != 0) {
        // The condition e + 1 < k stops before the previous layer, which is handled after the
        // loop. For k in position 3 the loop takes layers 0 and 1.
        for (const pelk_layer *e = net->layer_begin; e + 1 < k; ++e) {
            // The last neuron of a layer is its bias. It is left out for the earlier layers, since
            // a shortcut neuron takes the bias of the directly preceding layer only.
            uint32_t n = pelk::layer_size(e) - 1;
            if (n > remaining) n = remaining;
            sum = ref_layer_terms(sum, weights, e->neuron_begin, n, decimal_point);
            weights += n;
            remaining -= n;
        }
    }
    const pelk_layer *previous = k - 1;
    const uint32_t previous_size = pelk::layer_size(previous);
    // The full layer size, bias included, limits the count, so a neuron claiming more connections
    // cannot read beyond the previous layer. A neuron with fewer simply stops early, which the
    // test of the irregular layer relies on.
    if (remaining > previous_size) remaining = previous_size;
    return ref_layer_terms(sum, weights, previous->neuron_begin, remaining, decimal_point);
}

// The softmax of a layer of neurons, written out: the largest sum (NaN
// skipped), the exponentials of the distances to it (0 for a sum equal to
// it), their total from the first neuron up, and the quotients.
void ref_softmax(pelk_neuron *first, uint32_t count) {
    if constexpr (!kFixed) {
        // Starting at minus infinity and replacing only on "greater than" passes over NaN. If all
        // sums are minus infinity, each equals the largest one and all neurons get equal shares.
        double largest = -INFINITY;
        for (uint32_t i = 0; i < count; ++i)
            if (first[i].value > largest) largest = first[i].value;
        double total = 0.0;
        for (uint32_t i = 0; i < count; ++i) {
            const double x = first[i].value;
            // Subtracting the largest sum keeps every exponent at or below 0, so large sums do not
            // overflow. The equality case avoids infinity minus infinity, which would be NaN. The
            // sums 1 and 3 give exp(-2) = 0.135 and 1, and after the division 0.119 and 0.881.
            first[i].value = std::exp(x == largest ? 0.0 : x - largest);
            total += first[i].value;
        }
        // The division needs the finished total and therefore a loop of its own.
        for (uint32_t i = 0; i < count; ++i) first[i].value = first[i].value / total;
    } else {
        (void)first;
        (void)count;
    }
}

// The activation of one sum: the library's step, except for the functions
// written out here.
bool ref_activation(const pelk_network *net, const pelk::execution::ActivationSetting &setting, pelk_value sum,
                    pelk_value *value) {
    // ReLU, its leaky form and softmax are spelled out here. Every other function goes through the
    // library's scalar step, so for those the comparison sets the evaluation of whole layers
    // against the evaluation of one value.
    const pelk_value s = setting.steepness;
    if (setting.function == PELK_RELU || setting.function == PELK_LEAKY_RELU) {
        pelk_value t;
        if constexpr (kFixed)
            t = pelk::fixed_multiply(s, sum, pelk::decimal_point_of(net));
        else
            t = s * sum;
        // The comparison is "less than", so a NaN product is passed on instead of becoming 0. The
        // leaky form below takes its slope of 0.01 in raw units in fixed point: for a multiplier
        // of 256 it is (256 + 50) / 100 = 3.
        if (setting.function == PELK_RELU)
            *value = t < 0 ? 0 : t;
        else if constexpr (kFixed)
            *value = t > 0 ? t
                           : pelk::fixed_multiply(static_cast<int32_t>((pelk::multiplier_of(net) + 50u) / 100u), t,
                                                  pelk::decimal_point_of(net));
        else
            *value = t > 0 ? t : 0.01 * t;
        return true;
    }
    // Softmax needs the whole layer, so the sum is stored unchanged and ref_softmax finishes the
    // job after the last neuron. In fixed point the call falls through to the library's step,
    // which refuses the function.
    if (setting.function == PELK_SOFTMAX && !kFixed) {
        *value = sum;
        return true;
    }
    return pelk::execution::activation_step(net, setting, sum, value);
}

// The reference pass in the order the results depend on: input values, then for each layer the
// bias of the layer before it, the sums and the activation, and finally the copy to the outputs.
// Each layer reads the values that the previous turn of the loop has just stored.
pelk_value *ref_run(pelk_network *net, const pelk_value *input) {
    const pelk::execution::ActivationSetting hidden = pelk::execution::hidden_activation_setting(net);
    const pelk::execution::ActivationSetting output = pelk::execution::output_activation_setting(net);
    // This is 1.0 in the number format of the network, so in fixed point it is the multiplier.
    const pelk_value one = pelk::one_of(net);
    const uint32_t decimal_point = pelk::decimal_point_of(net);
    const bool full = net->connection_rate >= 1.0f;

    pelk_neuron *inputs = net->layer_begin->neuron_begin;
    for (uint32_t i = 0; i < net->num_input; ++i) inputs[i].value = input[i];

    const pelk_layer *last = net->layer_end - 1;
    for (const pelk_layer *k = net->layer_begin + 1; k != net->layer_end; ++k) {
        (k - 1)->neuron_end[-1].value = one;
        const pelk::execution::ActivationSetting &setting = k == last ? output : hidden;
        // The bound neuron + 1 leaves out the bias at the end of the layer. It has no sum of its
        // own and is set to one before the next layer reads it.
        for (pelk_neuron *neuron = k->neuron_begin; neuron + 1 < k->neuron_end; ++neuron) {
            const pelk_value sum = ref_neuron_sum(net, k, neuron, full, decimal_point);
            // When the function has no evaluation, the neuron keeps the value it had before the
            // pass and the error is recorded, but the pass goes on. The old neuron values are
            // therefore part of the result, and the tests restore them before the reference pass.
            if (!ref_activation(net, setting, sum, &neuron->value))
                pelk::report_error(pelk::errors_of(net), PELK_E_USE_ACTIVATION);
        }
        if (setting.function == PELK_SOFTMAX) ref_softmax(k->neuron_begin, pelk::layer_size(k) - 1);
    }
    const pelk_neuron *result = last->neuron_begin;
    for (uint32_t i = 0; i < net->num_output; ++i) net->outputs[i] = result[i].value;
    return net->outputs;
}

#ifndef PELK_FIXED
// ---------------------------------------------------------------------------
// The plain training steps (floating point only).

constexpr double kSigmoidLow = static_cast<double>(0.01f);
// The limits are single-precision constants widened to double: 0.99f becomes about 0.9900000095.
// Writing 0.99 as a double would change the low bits of every clipped derivative.
constexpr double kSigmoidHigh = static_cast<double>(0.99f);
constexpr double kSymmetricLow = static_cast<double>(-0.98f);
constexpr double kSymmetricHigh = static_cast<double>(0.98f);

// The derivative is computed from the neuron's output y and not from its sum, which is no longer
// stored after the forward pass.
double ref_derivative(uint32_t activation_function, double steepness, double y) {
    switch (activation_function) {
        case PELK_LINEAR:
            return steepness;
        case PELK_SIGMOID:
        case PELK_SIGMOID_STEPWISE:
            // Clipping keeps a saturated neuron trainable. At y = 1 the factor y * (1 - y) would
            // be 0 and the weights would stand still; with 0.99 in its place the derivative is 2 *
            // steepness * 0.99 * 0.01, about 0.0198 times the steepness.
            if (y < kSigmoidLow)
                y = kSigmoidLow;
            else if (y > kSigmoidHigh)
                y = kSigmoidHigh;
            return ((2.0 * steepness) * y) * (1.0 - y);
        case PELK_SIGMOID_SYMMETRIC:
        case PELK_SIGMOID_SYMMETRIC_STEPWISE:
            // The same idea for outputs between -1 and 1: at y = 1 the clipped value leaves 1 -
            // 0.9604 = 0.0396 times the steepness.
            if (y < kSymmetricLow)
                y = kSymmetricLow;
            else if (y > kSymmetricHigh)
                y = kSymmetricHigh;
            return steepness * (1.0 - y * y);
        case PELK_RELU:
            // At y = 0 the slope of the flat side is used, here and in the leaky form.
            return y > 0 ? steepness : 0.0;
        case PELK_LEAKY_RELU:
            return y > 0 ? steepness : 0.01 * steepness;
        default:
            return 0.0;
    }
}

// ref_derivative returns 0 for functions it does not know, which cannot be told from a true slope
// of 0. This separate question lets the propagation report an error instead of silently training
// with zeros.
bool ref_has_derivative(uint32_t function) {
    switch (function) {
        case PELK_LINEAR:
        case PELK_SIGMOID:
        case PELK_SIGMOID_STEPWISE:
        case PELK_SIGMOID_SYMMETRIC:
        case PELK_SIGMOID_SYMMETRIC_STEPWISE:
        case PELK_RELU:
        case PELK_LEAKY_RELU:
            return true;
        default:
            return false;
    }
}

// Computes the error terms of the output layer and adds the pair to the running error sums. It
// expects the outputs of a forward pass on the same pair and must run before ref_propagate, which
// starts from these terms.
void ref_output_error(pelk_network *net, const pelk_value *desired_output) {
    if (net->error_terms == nullptr) net->error_terms = pelk::allocate_array<pelk_value>(net->total_neurons);
    // All terms are cleared, not just those of the outputs, because carrying errors back adds to
    // the terms of the earlier layers. Without this the terms of the previous pair would leak into
    // the next one.
    for (uint32_t n = 0; n < net->total_neurons; ++n) net->error_terms[n] = 0.0;
    const uint32_t function = net->activation_function_output;
    const pelk_value steepness = net->activation_steepness_output;
    const bool symmetric = function == PELK_SIGMOID_SYMMETRIC || function == PELK_SIGMOID_SYMMETRIC_STEPWISE;
    const bool cross_entropy = net->train_error_function == PELK_ERRORFUNC_CROSS_ENTROPY;
    // Any error function other than the linear one and cross-entropy is treated as the tanh form.
    const bool tanh_error = net->train_error_function != PELK_ERRORFUNC_LINEAR && !cross_entropy;
    const bool softmax = function == PELK_SOFTMAX;
    double &cross_entropy_sum = pelk::network::extras_of(net).cross_entropy_sum;
    const pelk_neuron *output = (net->layer_end - 1)->neuron_begin;
    pelk_value *terms = net->error_terms + pelk::neuron_index(net, output);
    for (uint32_t i = 0; i < net->num_output; ++i) {
        const pelk_value y = output[i].value;
        const pelk_value d = desired_output[i];
        pelk_value difference = d - y;
        // Symmetric outputs span a range of width 2, so halving brings the difference back into -1
        // to 1. The tanh form below needs that range for its logarithm. The halving comes before
        // the squared error is summed, so it affects the reported error as well.
        if (symmetric) difference /= 2;
        // The sum is kept in single precision although each addition is done in double, so it is
        // rounded once per output. Collecting the squares in double and converting at the end
        // would give other bits.
        net->mse_sum = static_cast<float>(static_cast<double>(net->mse_sum) + difference * difference);
        if (cross_entropy) {
            // The floor keeps the logarithm finite: an output of 0 with a target of 1 contributes
            // -ln(1e-15), about 34.5, rather than infinity.
            const double floor = 1e-15;
            // A target of exactly 0 is handled apart, so its share is 0 whatever the output is.
            // The second half, for the complement 1 - d, applies to independent outputs and not to
            // softmax, whose outputs already share a total of 1.
            double share = d == 0.0 ? 0.0 : -d * std::log(y < floor ? floor : y);
            if (!softmax && 1.0 - d != 0.0) share += -(1.0 - d) * std::log(1.0 - y < floor ? floor : 1.0 - y);
            cross_entropy_sum += share;
            // With cross-entropy the derivative of the output function cancels out, so neither
            // ref_derivative nor its clipping takes part. A target of 1 and an output of 0.8 at
            // the steepness 0.5 give 2 * 0.5 * 0.2 = 0.2.
            terms[i] = softmax ? d - y : (2.0 * steepness) * (d - y);
            continue;
        }
        if (tanh_error) {
            // The logarithm grows without bound as the difference nears 1 or -1. At 0.9999999 it
            // is about 16.8, and beyond that point the constant 17 takes over.
            if (difference < -0.9999999)
                difference = -17.0;
            else if (difference > 0.9999999)
                difference = 17.0;
            else
                difference = std::log((1.0 + difference) / (1.0 - difference));
        }
        terms[i] = ref_derivative(function, steepness, y) * difference;
    }
    // This counts pairs, not outputs, so the mean error is the sum over all outputs divided by the
    // number of pairs.
    ++net->mse_count;
}

// In such a network weight i of a neuron belongs to neuron i of the previous layer, so values can
// be read in order without following the source pointers. Shortcut networks are fully connected
// too, but their weights begin with earlier layers.
bool by_position(const pelk_network *net) { return net->connection_rate >= 1.0f && net->shortcut_connections == 0; }

// The size counts the bias neuron, and the smaller number wins. A neuron whose connection count
// was reduced therefore trains the weights it uses, and an oversized count stays within the layer.
uint32_t positional(const pelk_neuron *neuron, const pelk_layer *previous) {
    const uint32_t size = static_cast<uint32_t>(previous->neuron_end - previous->neuron_begin);
    return neuron->connection_count < size ? neuron->connection_count : size;
}

// Adds each neuron's error, times its weights, to the terms of the neurons it read from. The terms
// of the layer must be final at this point. Neurons are taken from the first one up, and that
// order decides how the sums in the previous layer round.
void ref_carry_back(pelk_network *net, const pelk_layer *layer, bool position) {
    pelk_value *terms = net->error_terms;
    pelk_value *previous_terms = terms + pelk::neuron_index(net, (layer - 1)->neuron_begin);
    for (const pelk_neuron *n = layer->neuron_begin; n != layer->neuron_end; ++n) {
        const pelk_value e = terms[pelk::neuron_index(net, n)];
        const pelk_value *weights = n->weights;
        if (position) {
            for (uint32_t i = positional(n, layer - 1); i-- > 0;) previous_terms[i] += e * weights[i];
        } else {
            // With listed sources the term may belong to any earlier layer, so it is found by the
            // source's index in the whole network.
            for (uint32_t i = n->connection_count; i-- > 0;)
                terms[pelk::neuron_index(net, n->sources[i])] += e * weights[i];
        }
    }
}

void ref_propagate(pelk_network *net) {
    const bool position = by_position(net);
    const uint32_t function = net->activation_function_hidden;
    const pelk_value steepness = net->activation_steepness_hidden;
    // The loop runs from the last layer backwards, because a term is complete only when all later
    // layers have added their share; in a shortcut network several of them do. It ends at the
    // second layer after the input, as input neurons need no error terms. A network of two layers
    // never enters it.
    for (pelk_layer *layer = net->layer_end - 1; layer - net->layer_begin >= 2; --layer) {
        ref_carry_back(net, layer, position);
        // The check comes after the errors have been carried back, so a hidden function without a
        // derivative leaves unscaled sums in that layer and zeros in the hidden layers before it.
        // The library must leave exactly these terms, since the weights are updated from them all
        // the same.
        if (!ref_has_derivative(function)) {
            pelk::report_error(pelk::errors_of(net), PELK_E_TRAIN_ACTIVATION);
            return;
        }
        const pelk_layer *hidden = layer - 1;
        pelk_value *terms = net->error_terms + pelk::neuron_index(net, hidden->neuron_begin);
        // The finished sum of each neuron is multiplied by the slope at its own output. This has
        // to happen before the next turn of the loop carries the term further back.
        for (const pelk_neuron *m = hidden->neuron_begin; m != hidden->neuron_end; ++m, ++terms)
            *terms = ref_derivative(function, steepness, m->value) * *terms;
    }
}

// Changes the weights straight after one pair, using the terms from ref_propagate and the neuron
// values still in place from the forward pass. No terms are recomputed on the way, so the layers
// can be updated from front to back.
void ref_incremental_update(pelk_network *net) {
    const bool position = by_position(net);
    const double learning_rate = static_cast<double>(net->learning_rate);
    const pelk_value *terms = net->error_terms;
    for (pelk_layer *layer = net->layer_begin + 1; layer != net->layer_end; ++layer) {
        const pelk_neuron *previous = (layer - 1)->neuron_begin;
        for (pelk_neuron *n = layer->neuron_begin; n != layer->neuron_end; ++n) {
            // The rate times the term is formed once per neuron and then multiplied by each value.
            // Grouping the product the other way, the term times the value first, could change the
            // last bit.
            const pelk_value delta = learning_rate * terms[pelk::neuron_index(net, n)];
            pelk_value *weights = n->weights;
            if (position) {
                for (uint32_t i = positional(n, layer - 1); i-- > 0;) weights[i] += delta * previous[i].value;
            } else {
                for (uint32_t i = n->connection_count; i-- > 0;) weights[i] += delta * n->sources[i]->value;
            }
        }
    }
}

// The counterpart of the incremental update for algorithms that wait: the products are added to
// slopes, and the weights stay fixed until all pairs of the batch are through. The pairs must be
// added in their order, as the sums round.
void ref_accumulate_slopes(pelk_network *net) {
    if (net->slopes == nullptr) net->slopes = pelk::allocate_array<pelk_value>(net->total_connections);
    const bool position = by_position(net);
    const pelk_value *first_weight = pelk::network::first_weight(net);
    const pelk_value *terms = net->error_terms;
    for (pelk_layer *layer = net->layer_begin + 1; layer != net->layer_end; ++layer) {
        const pelk_neuron *previous = (layer - 1)->neuron_begin;
        for (const pelk_neuron *n = layer->neuron_begin; n != layer->neuron_end; ++n) {
            // A neuron without connections is skipped before its weight pointer is used for the
            // subtraction below.
            if (n->connection_count == 0) continue;
            const pelk_value e = terms[pelk::neuron_index(net, n)];
            // Slopes lie in the same order as the weights, so the distance of the neuron's weights
            // from the first weight of the network is also the place of its slopes.
            pelk_value *slopes = net->slopes + (n->weights - first_weight);
            if (position) {
                for (uint32_t i = positional(n, layer - 1); i-- > 0;) slopes[i] += e * previous[i].value;
            } else {
                for (uint32_t i = n->connection_count; i-- > 0;) slopes[i] += e * n->sources[i]->value;
            }
        }
    }
}

// Brings the working arrays to their starting state before the first epoch of an algorithm that
// remembers earlier steps. ref_epoch takes a missing previous_slopes array as the sign that this
// has not happened yet.
void ref_prepare_arrays(pelk_network *net) {
    const uint32_t count = net->total_connections;
    if (net->slopes == nullptr) net->slopes = pelk::allocate_array<pelk_value>(count);
    if (net->previous_steps == nullptr) net->previous_steps = pelk::allocate_array<pelk_value>(count);
    if (net->previous_slopes == nullptr) net->previous_slopes = pelk::allocate_array<pelk_value>(count);
    for (uint32_t k = 0; k < count; ++k) {
        net->slopes[k] = 0.0;
        net->previous_steps[k] = 0.0;
        // RPROP starts with a small positive slope as its memory, so a first slope above 0 counts
        // as agreeing and the weight moves at once. A first slope below 0 counts as a change of
        // sign and leaves the weight where it is. The other algorithms start from 0.
        net->previous_slopes[k] = net->training_algorithm == PELK_TRAIN_RPROP ? 0.0125 : 0.0;
    }
}

void ref_batch_update(pelk_network *net, uint32_t num_data) {
    pelk_value *slopes = net->slopes;
    pelk_value *weights = pelk::network::first_weight(net);
    // An empty data set would make the division below a division by zero, so the slopes are
    // cleared and the weights stay unchanged.
    if (num_data == 0) {
        for (uint32_t k = 0; k < net->total_connections; ++k) slopes[k] = 0.0;
        return;
    }
    // The quotient is rounded to single precision and widened again. The weights depend on that
    // rounding, so the detour belongs to the definition of the result.
    const double epsilon =
        static_cast<double>(static_cast<float>(static_cast<double>(net->learning_rate) / static_cast<double>(num_data)));
    for (uint32_t k = net->total_connections; k-- > 0;) {
        // The slopes point in the direction that lowers the error, so they are added. Clearing
        // them right after use lets the next epoch start its sums at 0.
        weights[k] += epsilon * slopes[k];
        slopes[k] = 0.0;
    }
}

void ref_rprop_update(pelk_network *net) {
    pelk_value *weights = pelk::network::first_weight(net);
    pelk_value *slopes = net->slopes;
    pelk_value *previous_steps = net->previous_steps;
    pelk_value *previous_slopes = net->previous_slopes;
    const double increase_factor = static_cast<double>(net->rprop_increase_factor);
    const double decrease_factor = static_cast<double>(net->rprop_decrease_factor);
    const double delta_min = static_cast<double>(net->rprop_delta_min);
    const double delta_max = static_cast<double>(net->rprop_delta_max);
    for (uint32_t k = net->total_connections; k-- > 0;) {
        double step = previous_steps[k];
        // Written with "not greater", the test also catches NaN and the 0 that a fresh array or
        // the previous update leaves. A step of 0 could otherwise never grow, as it is only ever
        // multiplied by a factor.
        if (!(step > 0.001)) step = 0.001;
        double slope = slopes[k];
        const double product = previous_slopes[k] * slope;
        double new_step = 0.0;
        // Two slopes of the same sign lengthen the step, up to delta_max. A step of 0.01 with a
        // factor of 1.2 becomes 0.012. If the product is exactly 0, neither branch runs and the
        // new step stays 0, so the weight rests for that epoch while its slope is remembered.
        if (product > 0) {
            new_step = increase_factor * step;
            if (!(delta_max > new_step)) new_step = delta_max;
        } else if (product < 0) {
            new_step = decrease_factor * step;
            if (!(delta_min < new_step)) new_step = delta_min;
            // After a change of sign the step has passed a minimum. Setting the slope to 0 keeps
            // the weight in place now, and since this 0 is what gets stored, the next product is 0
            // and the step is not shortened a second time.
            slope = 0;
        }
        if (slope < 0)
            weights[k] -= new_step;
        else if (slope > 0)
            weights[k] += new_step;
        // The shortened or lengthened step is stored even when the weight did not move, because
        // the next epoch scales from it.
        previous_steps[k] = new_step;
        previous_slopes[k] = slope;
        slopes[k] = 0.0;
    }
}

// The jump to the minimum of a parabola through the last two slopes. A previous step of 0.5 with
// slopes of 0.4 and then 0.1 gives 0.5 * 0.1 / 0.3, about 0.167. Equal slopes divide by zero, and
// such a result that is not finite counts as no jump.
double ref_parabola(double previous_step, double previous_slope, double slope) {
    const double term = previous_step * slope / (previous_slope - slope);
    return std::isfinite(term) ? term : 0.0;
}

void ref_quickprop_update(pelk_network *net, uint32_t num_data) {
    pelk_value *weights = pelk::network::first_weight(net);
    pelk_value *slopes = net->slopes;
    pelk_value *previous_steps = net->previous_steps;
    pelk_value *previous_slopes = net->previous_slopes;
    if (num_data == 0) {
        for (uint32_t k = 0; k < net->total_connections; ++k) slopes[k] = 0.0;
        return;
    }
    const double epsilon =
        static_cast<double>(static_cast<float>(static_cast<double>(net->learning_rate) / static_cast<double>(num_data)));
    const double decay = static_cast<double>(net->quickprop_decay);
    const double mu = static_cast<double>(net->quickprop_mu);
    // This is the share of the previous slope above which the parabola would jump further than mu
    // times the last step. For mu = 1.75 it is about 0.636. It is rounded to single precision like
    // epsilon, and the comparisons below depend on that.
    const double shrink = static_cast<double>(static_cast<float>(mu / (mu + 1.0)));
    for (uint32_t k = net->total_connections; k-- > 0;) {
        const double w = weights[k];
        const double previous_step = previous_steps[k];
        const double previous_slope = previous_slopes[k];
        // The decay acts on the slope and not on the weight directly, so it also enters the
        // remembered slope that the next parabola is built from.
        const double slope = decay * w + slopes[k];
        double new_step = 0.0;
        // The last step went upwards. While the slope still points that way, the plain gradient
        // step is added as well. With mu = 1.75, a previous slope of 1 and a slope of 0.7, the
        // parabola would give 0.7 / 0.3 = 2.33 steps, so the limited step of 1.75 is taken.
        if (previous_step > 0.001) {
            if (slope > 0) new_step += epsilon * slope;
            if (slope > shrink * previous_slope)
                new_step += mu * previous_step;
            else
                new_step += ref_parabola(previous_step, previous_slope, slope);
        } else if (previous_step < -0.001) {
            // The mirror image for a downward step: all comparisons are turned around, while the
            // growth limit and the parabola stay the same.
            if (slope < 0) new_step += epsilon * slope;
            if (slope < shrink * previous_slope)
                new_step += mu * previous_step;
            else
                new_step += ref_parabola(previous_step, previous_slope, slope);
        } else {
            // A previous step within 0.001 of zero is too small to build a parabola on, so the
            // gradient alone decides. The first epoch comes through here too, as the steps start
            // at 0.
            new_step += epsilon * slope;
        }
        previous_steps[k] = new_step;
        // The new weight is formed from the value read at the top, in one addition of the complete
        // step. Adding the parts to the weight one after the other would round differently.
        weights[k] = w + new_step;
        previous_slopes[k] = slope;
        slopes[k] = 0.0;
    }
}

// One Adam update after a mini-batch of the given number of pairs. Its two running means live in
// the arrays that the other algorithms use for previous steps and previous slopes, which
// ref_prepare_arrays has set to 0.
void ref_adam_update(pelk_network *net, uint32_t pairs) {
    pelk_value *weights = pelk::network::first_weight(net);
    pelk::network::NetworkExtras &x = pelk::network::extras_of(net);
    const double a = x.adam_step_size, b1 = x.adam_beta1, b2 = x.adam_beta2, eps = x.adam_epsilon;
    // The powers advance before they are used, so the first update divides by 1 - b1 and 1 - b2.
    // They belong to the network and carry on across epochs, which is why the snapshots below save
    // them.
    x.adam_beta1_power *= b1;
    x.adam_beta2_power *= b2;
    for (uint32_t k = 0; k < net->total_connections; ++k) {
        // The slopes hold the direction of descent, so the sign is turned to get the gradient, and
        // dividing by the pairs makes it a mean over the batch.
        const double g = -(net->slopes[k] / static_cast<double>(pairs));
        double &m = net->previous_steps[k];
        double &v = net->previous_slopes[k];
        m = b1 * m + (1.0 - b1) * g;
        v = b2 * v + ((1.0 - b2) * g) * g;
        // The corrections undo the start at 0. In the first update m / (1 - b1) is about g and v /
        // (1 - b2) about g * g, so the quotient is close to 1 or -1 and the weight moves by
        // roughly the step size a, however large the gradient is.
        weights[k] = weights[k] - (a * (m / (1.0 - x.adam_beta1_power))) / (std::sqrt(v / (1.0 - x.adam_beta2_power)) + eps);
        net->slopes[k] = 0.0;
    }
}

float ref_mse(const pelk_network *net) {
    // Before any pair has been counted the error is 0, and the division is never by zero.
    if (net->mse_count == 0) return 0.0f;
    return static_cast<float>(static_cast<double>(net->mse_sum) / static_cast<double>(net->mse_count));
}

// One epoch of the network's algorithm, pair by pair.
float ref_epoch(pelk_network *net, const pelk_train_data *data) {
    // The error sums are reset for each epoch, so the returned error covers this epoch alone. The
    // weights, slopes and remembered steps continue from the last one.
    net->mse_count = 0;
    net->mse_sum = 0.0f;
    pelk::network::extras_of(net).cross_entropy_sum = 0.0;
    const uint32_t algorithm = net->training_algorithm;
    // Here the weights change after each pair, so the next forward pass already sees them. The
    // order of the pairs is part of the result, and they cannot be processed side by side.
    if (algorithm == PELK_TRAIN_INCREMENTAL) {
        for (uint32_t i = 0; i < data->num_data; ++i) {
            ref_run(net, data->inputs[i]);
            ref_output_error(net, data->outputs[i]);
            ref_propagate(net);
            ref_incremental_update(net);
        }
        return ref_mse(net);
    }
    // Batch training remembers nothing between epochs and gets its slopes array from
    // ref_accumulate_slopes. The others prepare their arrays once and skip this in later epochs,
    // or they would lose their step sizes.
    if (algorithm != PELK_TRAIN_BATCH && net->previous_slopes == nullptr) ref_prepare_arrays(net);
    if (algorithm == PELK_TRAIN_ADAM) {
        const uint32_t batch = pelk::network::extras_of(net).batch_size;
        for (uint32_t start = 0; start < data->num_data; start += batch) {
            // The last mini-batch takes what is left: 10 pairs in batches of 4 give 4, 4 and 2.
            // The update is told the real size, so the short batch is averaged over its own 2
            // pairs. The batch size must be at least 1, or the loop would not advance.
            const uint32_t end = start + batch < data->num_data ? start + batch : data->num_data;
            for (uint32_t i = start; i < end; ++i) {
                ref_run(net, data->inputs[i]);
                ref_output_error(net, data->outputs[i]);
                ref_propagate(net);
                ref_accumulate_slopes(net);
            }
            ref_adam_update(net, end - start);
        }
        return ref_mse(net);
    }
    for (uint32_t i = 0; i < data->num_data; ++i) {
        ref_run(net, data->inputs[i]);
        ref_output_error(net, data->outputs[i]);
        ref_propagate(net);
        ref_accumulate_slopes(net);
    }
    if (algorithm == PELK_TRAIN_BATCH) {
        // With an empty data set no pair has created the slopes, so there may be nothing to
        // update.
        if (net->slopes != nullptr) ref_batch_update(net, data->num_data);
    } else if (algorithm == PELK_TRAIN_RPROP) {
        ref_rprop_update(net);
    } else {
        ref_quickprop_update(net, data->num_data);
    }
    return ref_mse(net);
}
#endif

// ---------------------------------------------------------------------------
// Everything a pass or an epoch changes, to compare and to restore.

std::vector<pelk_value> copy_of(const pelk_value *array, uint32_t count) {
    // An array that does not exist becomes an empty vector. In a comparison an absent array thus
    // differs from a present one by its size.
    return array == nullptr ? std::vector<pelk_value>() : std::vector<pelk_value>(array, array + count);
}

// A snapshot of what the compared calls change. It serves two purposes: expect_same compares two
// of them, and restore puts the network back so that the library and the plain loops start from
// the same bits. Anything new that a pass or an epoch changes has to be added to of, restore and
// expect_same alike.
struct State {
    std::vector<pelk_value> values, weights, outputs, terms, slopes, steps, previous_slopes;
    bool has_terms = false, has_slopes = false, has_steps = false, has_previous = false;
    float mse_sum = 0.0f;
    uint32_t mse_count = 0;
    pelk_error_code error = PELK_E_NONE;
    double cross_entropy_sum = 0.0, beta1_power = 1.0, beta2_power = 1.0;

    static State of(const pelk_network *net) {
        State s;
        // The neurons of all layers lie in one block, so a single loop reaches the bias neurons as
        // well, whose values must match too.
        const pelk_neuron *block = net->layer_begin->neuron_begin;
        for (uint32_t n = 0; n < net->total_neurons; ++n) s.values.push_back(block[n].value);
        s.weights = copy_of(pelk::network::first_weight(net), net->total_connections);
        s.outputs = copy_of(net->outputs, net->num_output);
        s.has_terms = net->error_terms != nullptr;
        s.has_slopes = net->slopes != nullptr;
        s.has_steps = net->previous_steps != nullptr;
        s.has_previous = net->previous_slopes != nullptr;
        s.terms = copy_of(net->error_terms, net->total_neurons);
        s.slopes = copy_of(net->slopes, net->total_connections);
        s.steps = copy_of(net->previous_steps, net->total_connections);
        s.previous_slopes = copy_of(net->previous_slopes, net->total_connections);
        s.mse_sum = net->mse_sum;
        s.mse_count = net->mse_count;
        s.error = net->error.error_code;
        const pelk::network::NetworkExtras &x = pelk::network::extras_of(net);
        s.cross_entropy_sum = x.cross_entropy_sum;
        s.beta1_power = x.adam_beta1_power;
        s.beta2_power = x.adam_beta2_power;
        return s;
    }

    static void restore_array(pelk_value **array, bool had, const std::vector<pelk_value> &copy, uint32_t count) {
        // An array that was absent must be absent again, not merely zeroed: its absence is what
        // makes the next epoch initialise it. The opposite case, an array that has disappeared
        // since, is allocated before the copy.
        if (!had) {
            pelk::release(*array);
            *array = nullptr;
            return;
        }
        if (*array == nullptr) *array = pelk::allocate_array<pelk_value>(count);
        for (uint32_t k = 0; k < count; ++k) (*array)[k] = copy[k];
    }

    void restore(pelk_network *net) const {
        pelk_neuron *block = net->layer_begin->neuron_begin;
        for (uint32_t n = 0; n < net->total_neurons; ++n) block[n].value = values[n];
        pelk_value *w = pelk::network::first_weight(net);
        for (uint32_t k = 0; k < net->total_connections; ++k) w[k] = weights[k];
        for (uint32_t k = 0; k < net->num_output; ++k) net->outputs[k] = outputs[k];
        restore_array(&net->error_terms, has_terms, terms, net->total_neurons);
        restore_array(&net->slopes, has_slopes, slopes, net->total_connections);
        restore_array(&net->previous_steps, has_steps, steps, net->total_connections);
        restore_array(&net->previous_slopes, has_previous, previous_slopes, net->total_connections);
        net->mse_sum = mse_sum;
        net->mse_count = mse_count;
        net->error.error_code = error;
        pelk::network::NetworkExtras &x = pelk::network::extras_of(net);
        x.cross_entropy_sum = cross_entropy_sum;
        x.adam_beta1_power = beta1_power;
        x.adam_beta2_power = beta2_power;
    }
};

bool same_bits(const std::vector<pelk_value> &a, const std::vector<pelk_value> &b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(pelk_value)) == 0);
}

// Index of the first element that differs, for the failure message.
std::string first_difference(const std::vector<pelk_value> &a, const std::vector<pelk_value> &b) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t k = 0; k < a.size(); ++k)
        if (std::memcmp(&a[k], &b[k], sizeof(pelk_value)) != 0)
        {
            char text[96];
            // Seventeen significant digits are enough to tell any two different doubles apart.
            // Fixed-point values are converted to double without loss.
            std::snprintf(text, sizeof text, "at %zu: %.17g against %.17g", k, static_cast<double>(a[k]),
                          static_cast<double>(b[k]));
            return text;
        }
    return "none";
}

// Uses EXPECT throughout, so one difference does not hide the others: a wrong weight shows up
// together with the slope or the term that caused it. The callers decide whether to stop.
void expect_same(const State &fast, const State &plain, const std::string &what) {
    const std::pair<const std::vector<pelk_value> *, const std::vector<pelk_value> *> arrays[] = {
        {&fast.values, &plain.values}, {&fast.weights, &plain.weights}, {&fast.outputs, &plain.outputs},
        {&fast.terms, &plain.terms},   {&fast.slopes, &plain.slopes},   {&fast.steps, &plain.steps},
        {&fast.previous_slopes, &plain.previous_slopes}};
    const char *names[] = {"neuron values", "weights", "outputs", "error terms", "slopes", "previous steps",
                           "previous slopes"};
    for (size_t a = 0; a < sizeof(names) / sizeof(names[0]); ++a)
        EXPECT_TRUE(same_bits(*arrays[a].first, *arrays[a].second))
            << what << ": " << names[a] << " differ " << first_difference(*arrays[a].first, *arrays[a].second);
    // The error sum is compared by its bytes for the same reason as the arrays. It depends on the
    // order of the pairs, so it reveals a kernel that adds them differently even if all weights
    // agree.
    EXPECT_EQ(std::memcmp(&fast.mse_sum, &plain.mse_sum, sizeof(float)), 0)
        << what << ": error sums " << fast.mse_sum << " and " << plain.mse_sum;
    EXPECT_EQ(fast.mse_count, plain.mse_count) << what;
    EXPECT_EQ(fast.error, plain.error) << what;
    const double fast_extras[] = {fast.cross_entropy_sum, fast.beta1_power, fast.beta2_power};
    const double plain_extras[] = {plain.cross_entropy_sum, plain.beta1_power, plain.beta2_power};
    EXPECT_EQ(std::memcmp(fast_extras, plain_extras, sizeof fast_extras), 0)
        << what << ": cross-entropy sums " << fast.cross_entropy_sum << " and " << plain.cross_entropy_sum
        << " or Adam's powers differ";
}

// ---------------------------------------------------------------------------
// Random networks and data.

enum class Kind { dense, sparse, shortcut };

const char *kind_name(Kind kind) {
    return kind == Kind::dense ? "dense" : kind == Kind::sparse ? "sparse" : "shortcut";
}

// Layer sizes around the lane widths (4 doubles, 8 fixed-point values) and
// some that are far from them.
uint32_t random_size(std::mt19937 &rng) {
    static const uint32_t kSizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 15, 16, 17, 23, 31, 32, 33, 40};
    return kSizes[rng() % (sizeof(kSizes) / sizeof(kSizes[0]))];
}

// The range is given in real units and scaled by the multiplier in fixed point, so the decimal
// point of the network has to be set before its values are drawn.
pelk_value random_value(std::mt19937 &rng, const pelk_network *net, double range) {
    std::uniform_real_distribution<double> real(-range, range);
    if constexpr (kFixed)
        return static_cast<pelk_value>(real(rng) * static_cast<double>(pelk::multiplier_of(net)));
    else
        return real(rng);
}

// A network of the kind with random sizes, functions, steepness and
// weights. Fixed point also gets a random decimal point.
NetworkPtr network_of_sizes(std::mt19937 &rng, Kind kind, const std::vector<uint32_t> &sizes,
                            const uint32_t *function_pool, uint32_t pool_size) {
    const uint32_t layer_count = static_cast<uint32_t>(sizes.size());
    // The library draws from its own random source when it creates a network, including the choice
    // of connections in a sparse one. Seeding it from rng makes a whole test repeatable from its
    // single seed.
    pelk_set_random_seed(static_cast<uint32_t>(rng()));
    NetworkPtr net;
    if (kind == Kind::shortcut) {
        net.reset(pelk_create_shortcut_array(0.7f, layer_count, sizes.data()));
    } else {
        // The rate lies between 0.3 and 0.894, always below 1, so these networks really use the
        // source lists.
        const float rate = kind == Kind::dense ? 1.0f : 0.3f + 0.6f * static_cast<float>(rng() % 100) / 100.0f;
        net.reset(pelk_create_array(rate, 0.7f, layer_count, sizes.data()));
    }
    // The library's source is shared by the whole process, so it is given back before anything can
    // return early.
    pelk_use_system_random();
    if (net == nullptr) return net;
    pelk_set_error_log(&net->error, nullptr);
#ifdef PELK_FIXED
    static const uint32_t kDecimalPoints[] = {4, 8, 13, 20};
    // The decimal point and its multiplier are changed first, as the steepness, the tables and the
    // weights set below are all expressed in that scale. The shifts give a steepness of 1, 0.5 or
    // 0.25.
    net->decimal_point = kDecimalPoints[rng() % 4];
    net->multiplier = 1u << net->decimal_point;
    net->activation_steepness_hidden = static_cast<pelk_value>(net->multiplier >> (rng() % 3));
    net->activation_steepness_output = static_cast<pelk_value>(net->multiplier >> (rng() % 3));
#else
    static const double kSteepness[] = {0.5, 0.25, 1.0, 0.7, 1.5};
    net->activation_steepness_hidden = kSteepness[rng() % 5];
    net->activation_steepness_output = kSteepness[rng() % 5];
#endif
    net->activation_function_hidden = static_cast<pelk_activation_function>(function_pool[rng() % pool_size]);
    net->activation_function_output = static_cast<pelk_activation_function>(function_pool[rng() % pool_size]);
    // The record is written directly, so the tables still belong to the old function and steepness
    // until they are rebuilt here.
    pelk::execution::rebuild_stepwise_hidden(net.get());
    pelk::execution::rebuild_stepwise_output(net.get());
    // Now and then weights large enough to saturate (and, in fixed point,
    // to make the sums wrap).
    const double range = rng() % 4 == 0 ? 8.0 : 1.0;
    pelk_value *w = pelk::network::first_weight(net.get());
    for (uint32_t k = 0; k < net->total_connections; ++k) w[k] = random_value(rng, net.get(), range);
    return net;
}

NetworkPtr random_network(std::mt19937 &rng, Kind kind, uint32_t layer_count, const uint32_t *function_pool,
                          uint32_t pool_size) {
    std::vector<uint32_t> sizes;
    for (uint32_t k = 0; k < layer_count; ++k) sizes.push_back(random_size(rng));
    return network_of_sizes(rng, kind, sizes, function_pool, pool_size);
}

std::vector<pelk_value> random_vector(std::mt19937 &rng, const pelk_network *net, uint32_t count) {
    std::vector<pelk_value> v(count);
    for (auto &x : v) x = random_value(rng, net, 1.0);
    return v;
}

// The instruction sets to try: every one this processor has, the baseline
// kernels first.
std::vector<pelk::InstructionSet> instruction_sets() {
    // The instruction sets are numbered upwards from 0, and a processor with one of them is taken
    // to have those below it. Each test thus also runs the narrower kernels on a machine with wide
    // vectors.
    std::vector<pelk::InstructionSet> sets;
    for (uint32_t s = 0; s <= static_cast<uint32_t>(pelk::detected_instruction_set()); ++s)
        sets.push_back(static_cast<pelk::InstructionSet>(s));
    return sets;
}

// The highest set there is: as a limit, the detected one.
constexpr pelk::InstructionSet kEverySet = pelk::InstructionSet::avx512;

// The limit holds as long as the object lives. The destructor lifts it on every way out, including
// the return inside a failed ASSERT, so that one test does not slow down or narrow the ones after
// it.
struct InstructionSetLimit {
    explicit InstructionSetLimit(pelk::InstructionSet set) { pelk::limit_instruction_set(set); }
    ~InstructionSetLimit() { pelk::limit_instruction_set(kEverySet); }
};

std::string describe(const pelk_network *net, Kind kind, pelk::InstructionSet set) {
    std::string text = std::string(kind_name(kind)) + " network";
    // The sizes are printed without the bias neuron, as they would be passed when creating the
    // network, so a failing case can be built again from the message.
    for (const pelk_layer *layer = net->layer_begin; layer != net->layer_end; ++layer)
        text += " " + std::to_string(pelk::layer_size(layer) - 1);
    text += ", functions " + std::to_string(net->activation_function_hidden) + "/" +
            std::to_string(net->activation_function_output) + ", instruction set " +
            std::to_string(static_cast<uint32_t>(set));
    return text;
}

// The Gaussian and Elliot functions have no evaluation and are here on purpose. They exercise the
// path on which the neurons keep their old values and an error is recorded, and the vector code
// has to do the same.
const uint32_t kEveryFunction[] = {PELK_LINEAR,
                                   PELK_THRESHOLD,
                                   PELK_THRESHOLD_SYMMETRIC,
                                   PELK_SIGMOID,
                                   PELK_SIGMOID_STEPWISE,
                                   PELK_SIGMOID_SYMMETRIC,
                                   PELK_SIGMOID_SYMMETRIC_STEPWISE,
                                   PELK_GAUSSIAN,
                                   PELK_ELLIOT,
                                   PELK_RELU,
                                   PELK_LEAKY_RELU,
                                   PELK_SOFTMAX};

TEST(Exactness, ForwardPassOfRandomNetworks) {
    std::mt19937 rng(7);
    for (pelk::InstructionSet set : instruction_sets()) {
        const InstructionSetLimit limit(set);
        // The kinds take turns, thirty rounds each, with two to five layers.
        for (int round = 0; round < 90; ++round) {
            const Kind kind = static_cast<Kind>(round % 3);
            NetworkPtr net = random_network(rng, kind, 2 + static_cast<uint32_t>(rng() % 4), kEveryFunction,
                                            sizeof(kEveryFunction) / sizeof(kEveryFunction[0]));
            ASSERT_NE(net, nullptr);
            const std::string what = describe(net.get(), kind, set);
            // Further passes start from the neuron values that the reference left behind, with new
            // inputs. A result that depends on something the library kept from an earlier call
            // would show here.
            for (int pass = 0; pass < 3; ++pass) {
                // Inputs within the fixed-point range (no warning lines).
                const std::vector<pelk_value> input = random_vector(rng, net.get(), net->num_input);
                const State before = State::of(net.get());
                pelk_run(net.get(), input.data());
                const State fast = State::of(net.get());
                // The snapshot brings back the old neuron values as well. Without this the plain
                // pass would start from the library's results, and a neuron that is never written
                // would agree by accident.
                before.restore(net.get());
                ref_run(net.get(), input.data());
                expect_same(fast, State::of(net.get()), what + ", pass " + std::to_string(pass));
            }
        }
    }
}

// pelk_run_many over `count` random inputs: every output as the plain pass
// gives it for its input, and the network afterwards as after the plain pass
// on the last one.
void expect_many_as_single_runs(pelk_network *net, std::mt19937 &rng, uint32_t count, const std::string &what) {
    // The inputs of all pairs lie one after the other in a single array, and the outputs likewise.
    // Pair p starts at p times the number of inputs.
    const std::vector<pelk_value> inputs = random_vector(rng, net, count * net->num_input);
    std::vector<pelk_value> outputs(static_cast<size_t>(count) * net->num_output);
    const State before = State::of(net);
    ASSERT_EQ(pelk_run_many(net, inputs.data(), count, outputs.data()), 0) << what;
    const State fast = State::of(net);
    before.restore(net);
    // The plain passes run one after another on the same network, so it ends in the state after
    // the last input. That is the state the library is compared with below, and the reason why the
    // order of the pairs may not change here.
    for (uint32_t p = 0; p < count; ++p) {
        const pelk_value *expected = ref_run(net, inputs.data() + static_cast<size_t>(p) * net->num_input);
        EXPECT_EQ(std::memcmp(expected, outputs.data() + static_cast<size_t>(p) * net->num_output,
                              sizeof(pelk_value) * net->num_output),
                  0)
            << what << ", pair " << p << " of " << count;
    }
    expect_same(fast, State::of(net), what + ", " + std::to_string(count) + " inputs");
}

// Many inputs at once, counts that fill the blocks of pairs and that do not.
TEST(Exactness, ManyInputsAtOnce) {
    std::mt19937 rng(19);
    for (pelk::InstructionSet set : instruction_sets()) {
        const InstructionSetLimit limit(set);
        for (int round = 0; round < 45; ++round) {
            const Kind kind = static_cast<Kind>(round % 3);
            NetworkPtr net = random_network(rng, kind, 2 + static_cast<uint32_t>(rng() % 4), kEveryFunction,
                                            sizeof(kEveryFunction) / sizeof(kEveryFunction[0]));
            ASSERT_NE(net, nullptr);
            const std::string what = describe(net.get(), kind, set);
            expect_many_as_single_runs(net.get(), rng, 1 + static_cast<uint32_t>(rng() % 27), what);
            // A failed ASSERT inside the helper returns from the helper alone. Asking here ends
            // the test at the first bad network instead of repeating the message for all that
            // follow.
            if (HasFailure()) return;
        }
    }
}

// Every function, every count of inputs from 1 to 17 (one block of pairs,
// two, and the tails), the same network for all counts of one function.
TEST(Exactness, ManyInputsForEveryFunctionAndCount) {
    std::mt19937 rng(31);
    for (pelk::InstructionSet set : instruction_sets()) {
        const InstructionSetLimit limit(set);
        for (uint32_t function : kEveryFunction) {
            // A pool of one function sets it for the hidden and for the output layer alike, so
            // each function is tried in both places.
            NetworkPtr net = random_network(rng, Kind::dense, 3, &function, 1);
            ASSERT_NE(net, nullptr);
            const std::string what = describe(net.get(), Kind::dense, set);
            for (uint32_t count = 1; count <= 17; ++count) {
                expect_many_as_single_runs(net.get(), rng, count, what);
                if (HasFailure()) return;
            }
        }
    }
}

// Dense networks of each shape, their layers linear or sigmoid, with every
// instruction set: `counts` inputs at once against one pelk_run per input.
void expect_shapes_many_as_single_runs(std::mt19937 &rng, const std::vector<std::vector<uint32_t>> &shapes,
                                       const std::vector<uint32_t> &counts) {
    const uint32_t functions[] = {PELK_LINEAR, PELK_SIGMOID};
    for (pelk::InstructionSet set : instruction_sets()) {
        const InstructionSetLimit limit(set);
        for (const std::vector<uint32_t> &sizes : shapes) {
            NetworkPtr net = network_of_sizes(rng, Kind::dense, sizes, functions, 2);
            ASSERT_NE(net, nullptr);
            const std::string what = describe(net.get(), Kind::dense, set);
            for (uint32_t count : counts) {
                expect_many_as_single_runs(net.get(), rng, count, what);
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

#ifdef PELK_FIXED
// Fixed point: a layer of more than 256 inputs takes the lanes of pairs
// with AVX2 only, and pelk_run pair by pair with the other sets; each way
// against the plain pass, counts of inputs within one block of pairs and
// beyond.
TEST(Exactness, ManyInputsThroughWideFixedLayers) {
    std::mt19937 rng(47);
    expect_shapes_many_as_single_runs(rng, {{257, 5, 2}, {300, 12, 3}, {785, 9, 2}}, {2, 17, 40});
}
#endif

// The floating lanes take blocks of up to 64 pairs, a vector of lanes at a
// time, and rows in tiles (sixteen with AVX-512, six with AVX2, the rest in
// fours): counts of inputs around the block and vector widths, rows around
// the tiles, and every count of leading terms (the inputs plus the bias).
TEST(Exactness, ManyInputsAcrossBlocksAndTiles) {
    std::mt19937 rng(43);
    expect_shapes_many_as_single_runs(rng, {{3, 16, 1}, {4, 17, 6}, {5, 15, 33, 7}, {6, 31, 12}, {11, 32, 4, 2}},
                                      {2, 9, 17, 63, 64, 65, 66, 130});
}

// Networks whose weight layout the fast path cannot use (a neuron with a
// connection count of its own) keep the plain path for that layer.
TEST(Exactness, ForwardPassOfAnIrregularLayer) {
    std::mt19937 rng(11);
    const uint32_t functions[] = {PELK_SIGMOID, PELK_SIGMOID_SYMMETRIC_STEPWISE};
    for (pelk::InstructionSet set : instruction_sets()) {
        const InstructionSetLimit limit(set);
        NetworkPtr net = random_network(rng, Kind::dense, 3, functions, 2);
        ASSERT_NE(net, nullptr);
        pelk_neuron *second = net->layer_begin[1].neuron_begin + 1;
        // The condition passes over a layer with a single neuron, where the second one is the
        // bias. The shortened neuron loses its last term, the bias, and its number of leading
        // terms changes with it, while the weights of its neighbours stay where they were.
        if (second + 1 < net->layer_begin[1].neuron_end && second->connection_count > 1) --second->connection_count;
        const std::vector<pelk_value> input = random_vector(rng, net.get(), net->num_input);
        const State before = State::of(net.get());
        pelk_run(net.get(), input.data());
        const State fast = State::of(net.get());
        before.restore(net.get());
        ref_run(net.get(), input.data());
        expect_same(fast, State::of(net.get()), "irregular layer");
    }
}

// Networks whose layers have at most three neurons take a pass of their own,
// one body per layer shape. Every shape of two to four such layers, a layer
// of four beside them (which leaves that pass), each function the pass
// evaluates or leaves to the plain loop in either place, and a neuron short
// of its connections.
TEST(Exactness, ForwardPassOfEveryTinyNetwork) {
    std::mt19937 rng(13);
    const uint32_t functions[] = {PELK_SIGMOID, PELK_SIGMOID_STEPWISE, PELK_SIGMOID_SYMMETRIC_STEPWISE,
                                  PELK_SIGMOID_SYMMETRIC, PELK_RELU, PELK_LINEAR};
    const uint32_t function_count = sizeof(functions) / sizeof(functions[0]);
    std::vector<std::vector<uint32_t>> shapes;
    for (uint32_t layers = 2; layers <= 4; ++layers) {
        uint32_t combinations = 1;
        for (uint32_t k = 0; k < layers; ++k) combinations *= 4;
        for (uint32_t c = 0; c < combinations; ++c) {
            std::vector<uint32_t> sizes;
            uint32_t fours = 0;
            for (uint32_t k = 0, rest = c; k < layers; ++k, rest /= 4) {
                sizes.push_back(rest % 4 + 1);
                fours += rest % 4 == 3 ? 1 : 0;
            }
            if (fours <= 1) shapes.push_back(sizes);
        }
    }
    for (const std::vector<uint32_t> &sizes : shapes) {
        for (uint32_t f = 0; f < function_count * function_count; ++f) {
            NetworkPtr net = network_of_sizes(rng, Kind::dense, sizes, functions, function_count);
            ASSERT_NE(net, nullptr);
            net->activation_function_hidden = static_cast<pelk_activation_function>(functions[f % function_count]);
            net->activation_function_output = static_cast<pelk_activation_function>(functions[f / function_count]);
            pelk::execution::rebuild_stepwise_hidden(net.get());
            pelk::execution::rebuild_stepwise_output(net.get());
            if (f % 7 == 0) {
                pelk_neuron *n = (net->layer_end - 1)->neuron_begin;
                if (n->connection_count > 1) --n->connection_count;
            }
            const std::string what = describe(net.get(), Kind::dense, pelk::detected_instruction_set());
            for (int pass = 0; pass < 2; ++pass) {
                const std::vector<pelk_value> input = random_vector(rng, net.get(), net->num_input);
                const State before = State::of(net.get());
                const pelk_value *out = pelk_run(net.get(), input.data());
                const State fast = State::of(net.get());
                before.restore(net.get());
                const pelk_value *expected = ref_run(net.get(), input.data());
                ASSERT_EQ(out, expected) << what;
                expect_same(fast, State::of(net.get()), what + ", pass " + std::to_string(pass));
            }
        }
    }
}

// The pass evaluates the tables of the sigmoids itself. A network of one
// input (1.0) and one output neuron whose two weights add up to a chosen sum
// puts every breakpoint, its neighbours and sums in between through it, for
// tables of several multipliers and steepnesses.
TEST(Exactness, StepwiseTablesAtTheirBreakpoints) {
    std::mt19937 rng(17);
    const uint32_t functions[] = {PELK_SIGMOID_STEPWISE, PELK_SIGMOID_SYMMETRIC_STEPWISE, PELK_SIGMOID,
                                  PELK_SIGMOID_SYMMETRIC};
    const uint32_t decimal_points[] = {4, 8, 13};
    for (pelk::InstructionSet set : instruction_sets()) {
        const InstructionSetLimit limit(set);
        for (uint32_t decimal_point : decimal_points) {
            for (uint32_t shift = 0; shift < 4; ++shift) {
                for (uint32_t function : functions) {
                    NetworkPtr net(pelk_create(1.0f, 0.7f, 2, 1u, 1u));
                    ASSERT_NE(net, nullptr);
                    pelk_set_error_log(&net->error, nullptr);
                    pelk_value one = 1;
                    double steepness = 0.5;
#ifdef PELK_FIXED
                    net->decimal_point = decimal_point;
                    net->multiplier = 1u << decimal_point;
                    one = static_cast<pelk_value>(net->multiplier);
                    net->activation_steepness_output = shift == 3 ? 1 : one >> shift;
#else
                    (void)decimal_point;
                    steepness = shift == 3 ? 0.01 : 1.0 / static_cast<double>(1u << shift);
                    net->activation_steepness_output = steepness;
#endif
                    net->activation_function_output = static_cast<pelk_activation_function>(function);
                    pelk::execution::rebuild_stepwise_output(net.get());
                    const pelk::execution::ActivationSetting setting = pelk::execution::output_activation_setting(net.get());
                    std::vector<pelk_value> sums;
                    for (int k = 0; k < 6; ++k) {
                        const pelk_value x = setting.values[k];
                        if constexpr (kFixed) {
                            for (int d = -3; d <= 3; ++d) sums.push_back(x + d);
                        } else {
                            sums.push_back(x);
                            sums.push_back(std::nextafter(x, -1e300));
                            sums.push_back(std::nextafter(x, 1e300));
                        }
                        if (k < 5) sums.push_back(x / 2 + setting.values[k + 1] / 2);
                    }
                    for (int r = 0; r < 40; ++r)
                        sums.push_back(random_value(rng, net.get(), 12.0 / (steepness > 0.05 ? steepness : 1.0)));
                    pelk_neuron *out = net->layer_begin[1].neuron_begin;
                    for (pelk_value sum : sums) {
                        // In fixed point a weight times the input 1.0 must
                        // not wrap: both halves stay below 2^(31 - decimal point).
                        const pelk_value first = sum / 2;
                        if constexpr (kFixed) {
                            const int64_t bound = int64_t{1} << (31 - decimal_point);
                            if (first >= bound || first <= -bound || sum - first >= bound || sum - first <= -bound)
                                continue;
                        }
                        out->weights[0] = first;
                        out->weights[1] = sum - first;
                        const pelk_value input[1] = {one};
                        const pelk_value got = pelk_run(net.get(), input)[0];
                        pelk_value expected = 0;
                        pelk::execution::activation_step(net.get(), setting, out->weights[0] * 1 + out->weights[1] * 1, &expected);
                        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
                            << "function " << function << ", decimal point " << decimal_point << ", sum " << sum;
                    }
                }
            }
        }
    }
}

// A layer for the kernel tests: `rows` rows of `run_count` runs, the first
// `first_length` terms long and the others 1 to 20, with weights and source
// values drawn by `pick`.
struct KernelLayer {
    uint32_t stride = 0;
    std::vector<uint32_t> lengths;
    std::vector<pelk_value> weights;
    std::vector<std::vector<pelk_value>> sources;
    std::vector<pelk::execution::DenseRun> runs;
};

template <typename Pick>
KernelLayer random_kernel_layer(std::mt19937 &rng, Pick &pick, uint32_t rows, uint32_t run_count,
                                uint32_t first_length) {
    KernelLayer layer;
    layer.lengths.resize(run_count);
    for (uint32_t r = 0; r < run_count; ++r)
        layer.stride += layer.lengths[r] = r == 0 ? first_length : 1 + rng() % 20;
    layer.weights.resize(static_cast<size_t>(layer.stride) * rows);
    for (pelk_value &w : layer.weights) w = pick();
    layer.sources.resize(run_count);
    layer.runs.resize(run_count);
    for (uint32_t r = 0, offset = 0; r < run_count; offset += layer.lengths[r], ++r) {
        layer.sources[r].resize(layer.lengths[r]);
        for (pelk_value &v : layer.sources[r]) v = pick();
        layer.runs[r] = {layer.sources[r].data(), offset, layer.lengths[r]};
    }
    return layer;
}

#ifdef PELK_FIXED
// The fixed-point layer kernel against the plain loop, straight: row counts
// around its blocks of four and eight rows, runs of every length around the
// 256- and 512-bit vectors (so every tail, short or taken by the vector that
// ends with the run), one and several runs, weights and values anywhere in
// int32 (products and sums wrap, negative products round down) and every
// decimal point. Rows shorter than one 512-bit vector take 256-bit vectors
// in the 512-bit body: lengths around sixteen cross that line, long rows
// run many vectors.
std::vector<uint32_t> kernel_run_lengths() {
    std::vector<uint32_t> lengths;
    for (uint32_t length = 1; length <= 40; ++length) lengths.push_back(length);
    for (uint32_t length : {200u, 233u, 240u, 255u, 256u, 257u, 263u, 270u, 271u, 300u, 511u, 785u})
        lengths.push_back(length);
    return lengths;
}

TEST(Exactness, FixedLayerKernelOnExtremeValues) {
    std::mt19937 rng(29);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    const int32_t kEnds[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX};
    auto pick = [&]() { return rng() % 4 == 0 ? kEnds[rng() % 6] : any(rng); };
    for (pelk::InstructionSet set : instruction_sets()) {
        const InstructionSetLimit limit(set);
        for (uint32_t decimal_point = 0; decimal_point <= pelk::kMaxDecimalPoint; ++decimal_point) {
            for (uint32_t length : kernel_run_lengths()) {
                const uint32_t run_count = 1 + (length + decimal_point) % 3;
                // Up to one panel and a tail, and now and then blocks of four
                // or eight panels with what is left after them.
                const uint32_t rows = 1 + (length * 7 + decimal_point) % 19 +
                                      (length % 3 == 0 ? 64 * (1 + length % 2) + 16 * (decimal_point % 4) : 0);
                const auto [stride, lengths, weights, sources, runs] =
                    random_kernel_layer(rng, pick, rows, run_count, length);
                std::vector<pelk_value> sums(rows + 1, 12345), packed_sums(rows + 1, 12345);
                pelk::execution::dense_sums(weights.data(), stride, rows, runs.data(), run_count, decimal_point,
                                            sums.data());
                std::vector<pelk_value> panels(pelk::execution::packed_size<pelk_value>(rows, stride));
                pelk::execution::pack_rows(weights.data(), stride, rows, panels.data());
                pelk::execution::packed_dense_sums(panels.data(), stride, rows, runs.data(), run_count,
                                                   decimal_point, packed_sums.data());
                for (uint32_t m = 0; m < rows; ++m) {
                    pelk_value expected = 0;
                    for (uint32_t r = 0; r < run_count; ++r)
                        for (uint32_t j = 0; j < lengths[r]; ++j)
                            expected = pelk::wrap_add(
                                expected, pelk::fixed_multiply(weights[static_cast<size_t>(m) * stride +
                                                                       runs[r].offset + j],
                                                               sources[r][j], decimal_point));
                    ASSERT_EQ(sums[m], expected) << "row " << m << " of " << rows << ", run length " << length
                                                 << ", " << run_count << " runs, decimal point " << decimal_point
                                                 << ", instruction set " << static_cast<uint32_t>(set);
                    ASSERT_EQ(packed_sums[m], expected)
                        << "packed, row " << m << " of " << rows << ", run length " << length << ", " << run_count
                        << " runs, decimal point " << decimal_point << ", instruction set "
                        << static_cast<uint32_t>(set);
                }
                ASSERT_EQ(sums[rows], 12345) << "written past the rows";
                ASSERT_EQ(packed_sums[rows], 12345) << "packed, written past the rows";
            }
        }
    }
}

// A long layer of one run takes its rows in classes by where they start
// within a 64-byte line, reading whole aligned vectors that reach into the
// rows beside them: every period of those classes (strides odd, 2, 4 and 8
// times odd and a multiple of 16), classes of one block of eight up to more
// than two, with last blocks of one to seven rows, runs starting past the
// row's first weight and ending before its last, the shortest wide row, the
// longest run the class order takes and one more, and a layer whose first
// weight is not at the start of its allocation. Both orders of the blocks,
// every instruction set.
TEST(Exactness, FixedLongLayerInAlignedClasses) {
    struct Case {
        uint32_t stride, rows, offset, length, lead;
    };
    const Case kCases[] = {
        {785, 130, 0, 785, 0},   {785, 140, 0, 785, 3},    {785, 220, 0, 785, 1},   {785, 300, 0, 785, 2},
        {800, 41, 0, 800, 0},    {800, 41, 0, 800, 1},     {1032, 33, 0, 1032, 0},  {1028, 40, 0, 1028, 3},
        {1026, 70, 0, 1026, 1},  {785, 140, 17, 700, 0},   {785, 140, 60, 16, 2},   {4100, 40, 2, 4096, 0},
        {16, 2100, 0, 16, 0},    {16, 2100, 0, 16, 1},     {17, 2000, 0, 17, 2},    {24, 1400, 3, 20, 0},
        // Row order: too few rows per class, or a run too long for the copy.
        {785, 61, 0, 785, 0},    {4200, 40, 0, 4097, 1},   {11000, 3, 3000, 4000, 0}, {8300, 4, 100, 4000, 3},
    };
    std::mt19937 rng(43);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    const int32_t kEnds[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX};
    auto pick = [&]() { return rng() % 4 == 0 ? kEnds[rng() % 6] : any(rng); };
    for (const Case &c : kCases) {
        // The layer ends where its allocation does.
        std::vector<pelk_value> block(c.lead + static_cast<size_t>(c.stride) * c.rows);
        for (pelk_value &w : block) w = pick();
        const pelk_value *weights = block.data() + c.lead;
        std::vector<pelk_value> source(c.length);
        for (pelk_value &v : source) v = pick();
        const pelk::execution::DenseRun run = {source.data(), c.offset, c.length};
        for (uint32_t decimal_point : {0u, 13u, pelk::kMaxDecimalPoint}) {
            std::vector<pelk_value> expected(c.rows, 0);
            for (uint32_t m = 0; m < c.rows; ++m)
                for (uint32_t j = 0; j < c.length; ++j)
                    expected[m] = pelk::wrap_add(
                        expected[m], pelk::fixed_multiply(weights[static_cast<size_t>(m) * c.stride + c.offset + j],
                                                          source[j], decimal_point));
            for (pelk::InstructionSet set : instruction_sets()) {
                const InstructionSetLimit limit(set);
                for (int pass = 0; pass < 2; ++pass) {
                    std::vector<pelk_value> sums(c.rows + 1, 12345);
                    pelk::execution::dense_sums(weights, c.stride, c.rows, &run, 1, decimal_point, sums.data());
                    for (uint32_t m = 0; m < c.rows; ++m)
                        ASSERT_EQ(sums[m], expected[m])
                            << "row " << m << " of " << c.rows << ", stride " << c.stride << ", run " << c.offset
                            << " + " << c.length << ", lead " << c.lead << ", decimal point " << decimal_point
                            << ", pass " << pass << ", instruction set " << static_cast<uint32_t>(set);
                    ASSERT_EQ(sums[c.rows], 12345) << "written past the rows";
                }
            }
        }
    }
}

// The stepwise tables over an array go through lanes of doubles; every value
// must be the scalar walk's. Built tables of every decimal point, and
// arbitrary ones (unordered breakpoints, falling results, results and
// breakpoints at the ends of the range, so that the products pass 2^52 and
// take the scalar way again), with sums at and around the breakpoints, at
// the ends of the range and at random; arrays of every length up to four
// vectors of eight lanes and one more (pairs of vectors, a single one, and
// the vector that ends with the array), every length over all the sums.
TEST(Exactness, StepwiseTablesOverArrays) {
    std::mt19937 rng(23);
    NetworkPtr net(pelk_create(1.0f, 0.7f, 2, 1u, 1u));
    ASSERT_NE(net, nullptr);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    std::vector<pelk::execution::ActivationSetting> tables;
    for (uint32_t decimal_point = 0; decimal_point <= pelk::kMaxDecimalPoint; ++decimal_point)
        for (uint32_t function : {PELK_SIGMOID_STEPWISE, PELK_SIGMOID_SYMMETRIC}) {
            pelk::execution::ActivationSetting setting{};
            setting.function = function;
            const double multiplier = static_cast<double>(1u << decimal_point);
            pelk::execution::build_fixed_stepwise_table(function, multiplier / static_cast<double>(1 + rng() % 16),
                                                        1u << decimal_point, setting.results, setting.values);
            tables.push_back(setting);
        }
    for (int t = 0; t < 12; ++t) {
        pelk::execution::ActivationSetting setting{};
        setting.function = t % 2 == 0 ? PELK_SIGMOID_STEPWISE : PELK_SIGMOID_SYMMETRIC_STEPWISE;
        for (int i = 0; i < 6; ++i) {
            const int32_t spread = pelk::wrap_add((i - 3) * (INT32_MAX / 3), t > 8 ? any(rng) % 1000 : 0);
            setting.values[i] = t < 4 ? any(rng) : spread;
            setting.results[i] = t % 3 == 0 ? (i % 2 == 0 ? INT32_MIN : INT32_MAX) : any(rng);
        }
        tables.push_back(setting);
    }
    for (pelk::InstructionSet set : instruction_sets()) {
        const InstructionSetLimit limit(set);
        for (const pelk::execution::ActivationSetting &setting : tables) {
            net->decimal_point = static_cast<uint32_t>(rng() % (pelk::kMaxDecimalPoint + 1));
            net->multiplier = 1u << net->decimal_point;
            std::vector<pelk_value> sums = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
            for (int k = 0; k < 6; ++k) {
                for (int d = -2; d <= 2; ++d) sums.push_back(pelk::wrap_add(setting.values[k], d));
                if (k < 5) sums.push_back(setting.values[k] / 2 + setting.values[k + 1] / 2);
            }
            for (int r = 0; r < 60; ++r) sums.push_back(r % 2 == 0 ? any(rng) : any(rng) >> (rng() % 31));
            const uint32_t size = static_cast<uint32_t>(sums.size());
            for (uint32_t n = 0; n <= 33; ++n)
                for (uint32_t first = 0; first + n <= size; first += n > 0 ? n : size + 1) {
                    std::vector<pelk_value> values(sums.begin() + first, sums.begin() + first + n);
                    ASSERT_TRUE(pelk::execution::activate_values(net.get(), setting, values.data(), n));
                    for (uint32_t i = 0; i < n; ++i) {
                        pelk_value expected = 0;
                        pelk::execution::activation_step(net.get(), setting, sums[first + i], &expected);
                        ASSERT_EQ(values[i], expected) << "function " << setting.function << ", sum " << sums[first + i]
                                                       << ", length " << n << ", instruction set "
                                                       << static_cast<uint32_t>(set);
                    }
                }
        }
    }
}

// The stepwise lanes keep the entries of the tables a thread evaluated last;
// a pass must never use the entries of a table other than the network's
// own. Two networks take turns, each with different hidden and output
// tables (more tables than are kept), while one of them changes right after
// one of its own passes: its steepness, its decimal point, its function (sigmoid or
// symmetric: another lower limit), its multiplier alone (another upper
// limit with the same table), and then every one of its breakpoints and
// results alone, each moved far enough that the sums of the neurons see it.
TEST(Exactness, StepwiseTablesThatChangeBetweenPasses) {
    std::mt19937 rng(29);
    const std::vector<uint32_t> sizes = {12, 40, 24};
    // Builds a network whose hidden and output tables differ in function and steepness. The
    // decimal point is set before the steepness and the weights, which are expressed in its units.
    auto make = [&](uint32_t decimal_point, pelk_value hidden_shift, pelk_value output_shift) {
        NetworkPtr net(pelk_create_array(1.0f, 0.7f, static_cast<uint32_t>(sizes.size()), sizes.data()));
        if (net == nullptr) return net;
        pelk_set_error_log(&net->error, nullptr);
        net->decimal_point = decimal_point;
        net->multiplier = 1u << decimal_point;
        net->activation_function_hidden = PELK_SIGMOID_STEPWISE;
        net->activation_function_output = PELK_SIGMOID_SYMMETRIC_STEPWISE;
        net->activation_steepness_hidden = static_cast<pelk_value>(net->multiplier >> hidden_shift);
        net->activation_steepness_output = static_cast<pelk_value>(net->multiplier >> output_shift);
        pelk::execution::rebuild_stepwise_hidden(net.get());
        pelk::execution::rebuild_stepwise_output(net.get());
        pelk_value *w = pelk::network::first_weight(net.get());
        for (uint32_t k = 0; k < net->total_connections; ++k) w[k] = random_value(rng, net.get(), 1.5);
        return net;
    };
    // Moves one breakpoint (0 to 5: halfway to the next one, the last one
    // away from the one before) or one result (6 to 11) of both tables.
    auto move_entry = [](pelk_network *net, int entry) {
        for (pelk_value *x : {net->stepwise_values_hidden, net->stepwise_values_output}) {
            // Halfway to the next breakpoint keeps the table in ascending order, while the
            // segments on both sides change their widths. Moving the last one outwards has the
            // same effect at the upper end.
            if (entry < 5) x[entry] += (x[entry + 1] - x[entry]) / 2;
            if (entry == 5) x[5] += x[5] - x[4];
        }
        for (pelk_value *y : {net->stepwise_results_hidden, net->stepwise_results_output})
            if (entry >= 6) y[entry - 6] += static_cast<pelk_value>(net->multiplier / 3);
    };
    const int kChanges = 5 + 12;
    for (pelk::InstructionSet set : instruction_sets()) {
        const InstructionSetLimit limit(set);
        NetworkPtr changing = make(13, 1, 0);
        NetworkPtr other = make(12, 2, 3);
        ASSERT_NE(changing, nullptr);
        ASSERT_NE(other, nullptr);
        for (int change = 0; change <= kChanges; ++change) {
            pelk_network *net = changing.get();
            // The changes add up, each one applied to the network as the previous one left it.
            // This one goes through the library's setter; the later ones write to the record
            // directly.
            if (change == 1) pelk_set_activation_steepness_hidden(net, net->activation_steepness_hidden / 2);
            // The weights keep their raw numbers, so going from 13 to 11 fraction bits makes them
            // four times as large in real units. The tables are rebuilt because their results
            // depend on the multiplier.
            if (change == 2) {
                net->decimal_point = 11;
                net->multiplier = 1u << 11;
                pelk::execution::rebuild_stepwise_hidden(net);
                pelk::execution::rebuild_stepwise_output(net);
            }
            // The functions are swapped without a rebuild. The table entries stay the same and the
            // lower limit changes, so kept entries must not be recognised by the table alone.
            if (change == 3) {
                net->activation_function_hidden = PELK_SIGMOID_SYMMETRIC_STEPWISE;
                net->activation_function_output = PELK_SIGMOID_STEPWISE;
            }
            // With the decimal point and the tables unchanged, the multiplier affects the upper
            // limit of the sigmoids. The next change puts it back.
            if (change == 4) net->multiplier /= 2;
            if (change == 5) net->multiplier *= 2;
            if (change > 5) move_entry(net, change - 6);
            // The first pass after a change follows a pass of the same
            // network, whose entries were kept for the table as it was.
            for (int pass = 0; pass < 3; ++pass) {
                // The first and third pass use the changing network and the second one the other,
                // whose two tables push kept entries out in between.
                pelk_network *run = pass == 1 ? other.get() : changing.get();
                const std::vector<pelk_value> input = random_vector(rng, run, run->num_input);
                const State before = State::of(run);
                pelk_run(run, input.data());
                const State fast = State::of(run);
                before.restore(run);
                ref_run(run, input.data());
                expect_same(fast, State::of(run),
                            "change " + std::to_string(change) + ", pass " + std::to_string(pass) +
                                ", instruction set " + std::to_string(static_cast<uint32_t>(set)));
            }
        }
    }
}
#endif

// A layer long enough that the kernel takes its blocks of rows in either
// order, pass after pass: both orders against the plain loop's sums.
TEST(Exactness, LayerKernelOnALongLayerInBothOrders) {
    std::mt19937 rng(31);
    const uint32_t stride = 785, rows = 61, decimal_point = pelk::kFixed ? 13 : 0;
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    std::uniform_real_distribution<double> real(-1.0, 1.0);
    const auto pick = [&] {
        if constexpr (pelk::kFixed)
            return static_cast<pelk_value>(any(rng));
        else
            return static_cast<pelk_value>(real(rng));
    };
    std::vector<pelk_value> weights(static_cast<size_t>(stride) * rows), source(stride);
    for (pelk_value &w : weights) w = pick();
    for (pelk_value &v : source) v = pick();
    const pelk::execution::DenseRun run = {source.data(), 0, stride};
    std::vector<pelk_value> expected(rows);
    for (uint32_t m = 0; m < rows; ++m)
        expected[m] = pelk::execution::add_terms(
            pelk_value{0}, weights.data() + static_cast<size_t>(m) * stride,
            [&](uint32_t j) { return source[j]; }, stride, decimal_point);
    for (pelk::InstructionSet set : instruction_sets()) {
        const InstructionSetLimit limit(set);
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<pelk_value> sums(rows + 1, 12345);
            pelk::execution::dense_sums(weights.data(), stride, rows, &run, 1, decimal_point, sums.data());
            ASSERT_EQ(std::memcmp(sums.data(), expected.data(), sizeof(pelk_value) * rows), 0)
                << "pass " << pass << ", instruction set " << static_cast<uint32_t>(set);
            ASSERT_EQ(sums[rows], 12345) << "written past the rows";
        }
    }
}

#ifndef PELK_FIXED
// The floating kernel against add_terms, run by run: every count of rows up
// to two blocks of eight and one more (every tail of a block), counts around
// the blocks of 64 short rows (with blocks of 32, sixteen or eight after
// them, or a tail), runs of every length up to 40 and long ones (every count
// of leading terms, odd and even counts of groups, rows prefetched a block
// ahead or not, blocks of 64 rows or sixteen), one to three runs
// per row, each layout twice (a layer beyond the first-level cache takes its
// blocks in the other order the second time), from the rows and from their
// packed panels. The values span many binades,
// so that terms added out of order round differently.
TEST(Exactness, FloatingLayerKernelOnEveryShape) {
    std::mt19937 rng(37);
    std::uniform_real_distribution<double> real(-1.0, 1.0);
    std::uniform_int_distribution<int> binade(-30, 30);
    auto pick = [&]() { return std::ldexp(real(rng), binade(rng)); };
    std::vector<uint32_t> lengths_of_first_run;
    for (uint32_t length = 1; length <= 40; ++length) lengths_of_first_run.push_back(length);
    for (uint32_t length : {100u, 127u, 128u, 129u, 200u, 233u, 255u, 256u, 257u, 263u, 300u, 785u})
        lengths_of_first_run.push_back(length);
    std::vector<uint32_t> row_counts;
    for (uint32_t rows = 1; rows <= 17; ++rows) row_counts.push_back(rows);
    for (uint32_t rows : {23u, 31u, 32u, 33u, 47u, 48u, 49u, 61u, 63u, 64u, 66u, 90u, 95u, 96u, 97u, 113u, 127u,
                          128u, 130u, 185u})
        row_counts.push_back(rows);
    for (pelk::InstructionSet set : instruction_sets()) {
        const InstructionSetLimit limit(set);
        for (uint32_t rows : row_counts) {
            for (uint32_t length : lengths_of_first_run) {
                const uint32_t run_count = 1 + (length + rows) % 3;
                const auto [stride, lengths, weights, sources, runs] =
                    random_kernel_layer(rng, pick, rows, run_count, length);
                // A plain reference for the lambda below: some compilers do
                // not capture structured bindings.
                const auto &source_values = sources;
                std::vector<pelk_value> expected(rows, 0.0);
                for (uint32_t m = 0; m < rows; ++m)
                    for (uint32_t r = 0; r < run_count; ++r)
                        expected[m] = pelk::execution::add_terms(
                            expected[m], weights.data() + static_cast<size_t>(m) * stride + runs[r].offset,
                            [&](uint32_t j) { return source_values[r][j]; }, lengths[r], 0);
                // The packed kernel (pass 2 and 3) from the panels of the same rows.
                std::vector<double> panels(pelk::execution::packed_size<double>(rows, stride));
                pelk::execution::pack_rows(weights.data(), stride, rows, panels.data());
                for (int pass = 0; pass < 4; ++pass) {
                    std::vector<pelk_value> sums(rows + 1, 12345.0);
                    if (pass < 2)
                        pelk::execution::dense_sums(weights.data(), stride, rows, runs.data(), run_count, 0,
                                                    sums.data());
                    else
                        pelk::execution::packed_dense_sums(panels.data(), stride, rows, runs.data(), run_count, 0,
                                                           sums.data());
                    for (uint32_t m = 0; m < rows; ++m)
                        ASSERT_EQ(std::memcmp(&sums[m], &expected[m], sizeof(pelk_value)), 0)
                            << "row " << m << " of " << rows << ", run length " << length << ", " << run_count
                            << " runs, pass " << pass << ", instruction set " << static_cast<uint32_t>(set);
                    ASSERT_EQ(sums[rows], 12345.0) << "written past the rows";
                }
            }
        }
    }
}
#endif

#ifndef PELK_FIXED
struct Data {
    std::vector<std::vector<pelk_value>> inputs, outputs;
    std::vector<pelk_value *> input_rows, output_rows;
    pelk_train_data data{};

    // Targets in the range of the output function: -1..1 for the symmetric
    // sigmoids, 0..1 otherwise.
    Data(std::mt19937 &rng, const pelk_network *net, uint32_t pairs) {
        const uint32_t out = net->activation_function_output;
        const bool symmetric_targets = out == PELK_SIGMOID_SYMMETRIC || out == PELK_SIGMOID_SYMMETRIC_STEPWISE;
        std::uniform_real_distribution<double> input(-1.0, 1.0);
        for (uint32_t p = 0; p < pairs; ++p) {
            inputs.push_back(random_vector(rng, net, net->num_input));
            std::vector<pelk_value> target(net->num_output);
            for (auto &t : target) {
                const double r = input(rng);
                t = symmetric_targets ? r : (r + 1.0) / 2.0;
                if (rng() % 5 == 0) t = r < 0 ? (symmetric_targets ? -1.0 : 0.0) : 1.0;
            }
            outputs.push_back(target);
        }
        link(net->num_input, net->num_output);
    }

    Data(const pelk_train_data *source) {
        for (uint32_t p = 0; p < source->num_data; ++p) {
            inputs.emplace_back(source->inputs[p], source->inputs[p] + source->num_input);
            outputs.emplace_back(source->outputs[p], source->outputs[p] + source->num_output);
        }
        link(source->num_input, source->num_output);
    }

    void link(uint32_t num_input, uint32_t num_output) {
        for (auto &v : inputs) input_rows.push_back(v.data());
        for (auto &v : outputs) output_rows.push_back(v.data());
        data.error = pelk_error_record{PELK_E_NONE, nullptr, nullptr};
        data.num_data = static_cast<uint32_t>(inputs.size());
        data.num_input = num_input;
        data.num_output = num_output;
        data.inputs = input_rows.empty() ? nullptr : input_rows.data();
        data.outputs = output_rows.empty() ? nullptr : output_rows.data();
    }
};

// Epochs of every algorithm through the library and pair by pair, from the
// same start; after every epoch the two networks must agree completely.
void expect_same_epochs(pelk_network *net, const pelk_train_data *data, uint32_t epochs, const std::string &what) {
    // The library trains all epochs first, with a snapshot after each, and then the plain loops
    // repeat them from the restored start. Running the library's epochs without interruption
    // matters: whatever it carries from one epoch to the next stays in effect.
    const State start = State::of(net);
    std::vector<State> fast;
    std::vector<float> fast_errors;
    for (uint32_t e = 0; e < epochs; ++e) {
        fast_errors.push_back(pelk_train_epoch(net, data));
        fast.push_back(State::of(net));
    }
    // Arrays that did not exist at the start are removed again here, so the plain run also goes
    // through the preparation of a first epoch.
    start.restore(net);
    for (uint32_t e = 0; e < epochs; ++e) {
        const float error = ref_epoch(net, data);
        const std::string epoch = what + ", epoch " + std::to_string(e + 1);
        EXPECT_EQ(std::memcmp(&error, &fast_errors[e], sizeof(float)), 0) << epoch;
        expect_same(fast[e], State::of(net), epoch);
        // A difference is carried into all later epochs, so only the first one that shows it is of
        // use.
        if (::testing::Test::HasFailure()) return;
    }
}

// The sigmoids appear twice and are drawn twice as often. Threshold and Gaussian have no
// derivative, so as hidden functions they lead to the reported error, after which the weights are
// still updated.
const uint32_t kTrainedFunctions[] = {PELK_LINEAR,
                                      PELK_THRESHOLD,
                                      PELK_SIGMOID,
                                      PELK_SIGMOID,
                                      PELK_SIGMOID_STEPWISE,
                                      PELK_SIGMOID_SYMMETRIC,
                                      PELK_SIGMOID_SYMMETRIC,
                                      PELK_SIGMOID_SYMMETRIC_STEPWISE,
                                      PELK_GAUSSIAN,
                                      PELK_RELU,
                                      PELK_LEAKY_RELU,
                                      PELK_SOFTMAX};

// Softmax outputs train with the cross-entropy only; the sigmoid outputs
// take it now and then (every other output keeps the error function chosen).
void train_with_cross_entropy_now_and_then(std::mt19937 &rng, pelk_network *net) {
    // Must run after the output function and the general error function have been chosen, since it
    // overrides the latter.
    const uint32_t out = net->activation_function_output;
    if (out == PELK_SOFTMAX || ((out == PELK_SIGMOID || out == PELK_SIGMOID_STEPWISE) && rng() % 2 == 0))
        net->train_error_function = PELK_ERRORFUNC_CROSS_ENTROPY;
}

// The hidden functions back-propagation has a derivative for.
const uint32_t kTrainableHiddenFunctions[] = {PELK_LINEAR,
                                              PELK_SIGMOID,
                                              PELK_SIGMOID_STEPWISE,
                                              PELK_SIGMOID_SYMMETRIC,
                                              PELK_SIGMOID_SYMMETRIC_STEPWISE,
                                              PELK_RELU,
                                              PELK_LEAKY_RELU};

TEST(Exactness, EpochsOfEveryAlgorithmOnRandomNetworks) {
    std::mt19937 rng(13);
    const pelk_training_algorithm algorithms[] = {PELK_TRAIN_INCREMENTAL, PELK_TRAIN_BATCH, PELK_TRAIN_RPROP,
                                                  PELK_TRAIN_QUICKPROP, PELK_TRAIN_ADAM};
    for (pelk::InstructionSet set : instruction_sets()) {
        const InstructionSetLimit limit(set);
        for (int round = 0; round < 60; ++round) {
            const Kind kind = static_cast<Kind>(round % 3);
            // Each algorithm keeps its turn for three rounds, one per kind of network. Sixty
            // rounds therefore try all fifteen combinations four times.
            const pelk_training_algorithm algorithm = algorithms[(round / 3) % 5];
            NetworkPtr net = random_network(rng, kind, 2 + static_cast<uint32_t>(rng() % 3), kTrainedFunctions,
                                            sizeof(kTrainedFunctions) / sizeof(kTrainedFunctions[0]));
            ASSERT_NE(net, nullptr);
            net->training_algorithm = algorithm;
            net->train_error_function = rng() % 3 == 0 ? PELK_ERRORFUNC_LINEAR : PELK_ERRORFUNC_TANH;
            train_with_cross_entropy_now_and_then(rng, net.get());
            // Softmax belongs to the output layer.
            const uint32_t out = net->activation_function_output;
            // Neither replacement needs a rebuilt table, as the ReLU functions read none. A
            // softmax over a single output would always give 1 and leave nothing to learn.
            if (net->activation_function_hidden == PELK_SOFTMAX) net->activation_function_hidden = PELK_RELU;
            if (out == PELK_SOFTMAX && net->num_output < 2) net->activation_function_output = PELK_LEAKY_RELU;
            pelk::network::extras_of(net.get()).batch_size = 1 + static_cast<uint32_t>(rng() % 7);
            // Pair counts that fill the blocks of pairs and that do not.
            const uint32_t pairs = 1 + static_cast<uint32_t>(rng() % 19);
            // The data are drawn once the output function is settled, because the range of the
            // targets depends on it.
            Data data(rng, net.get(), pairs);
            expect_same_epochs(net.get(), &data.data, 4,
                               describe(net.get(), kind, set) + ", algorithm " + std::to_string(algorithm) + ", " +
                                   std::to_string(pairs) + " pairs");
            if (HasFailure()) return;
        }
    }
}

// Incremental training of networks large enough for the layer kernels, with
// every hidden function training takes (and one it cannot, which keeps the
// plain steps): a fully connected network trains on its gathered values, the
// others through the plain steps. Pair after pair through pelk_train and
// epoch after epoch, the network must be the plain loops' to the bit.
TEST(Exactness, IncrementalPairsOfEveryHiddenFunction) {
    std::mt19937 rng(23);
    const uint32_t output_functions[] = {PELK_LINEAR,           PELK_SIGMOID, PELK_SIGMOID_STEPWISE,
                                         PELK_SIGMOID_SYMMETRIC, PELK_RELU,    PELK_LEAKY_RELU,
                                         PELK_SOFTMAX,           PELK_SIGMOID_SYMMETRIC_STEPWISE};
    // Widths that fill the lanes and blocks of the row kernels and that do not.
    const uint32_t widths[] = {5, 9, 15, 16, 17, 23, 33, 40};
    for (pelk::InstructionSet set : instruction_sets()) {
        const InstructionSetLimit limit(set);
        // Twenty-four rounds are three for each of eight hidden functions. The kind changes with
        // each round, so each function meets a dense, a sparse and a shortcut network.
        for (uint32_t round = 0; round < 3 * 8; ++round) {
            const Kind kind = static_cast<Kind>(round % 3);
            std::vector<uint32_t> sizes;
            for (uint32_t k = 3 + static_cast<uint32_t>(rng() % 2); k > 0; --k) sizes.push_back(widths[rng() % 8]);
            NetworkPtr net = network_of_sizes(rng, kind, sizes, output_functions, 8);
            ASSERT_NE(net, nullptr);
            // Three rounds for each trainable function, then three for one
            // without a derivative.
            const uint32_t hidden = round / 3 < 7 ? kTrainableHiddenFunctions[round / 3] : PELK_THRESHOLD;
            // The hidden function drawn from the pool is replaced, so the hidden table has to be
            // built again for it. The output table is already right.
            net->activation_function_hidden = static_cast<pelk_activation_function>(hidden);
            pelk::execution::rebuild_stepwise_hidden(net.get());
            net->training_algorithm = PELK_TRAIN_INCREMENTAL;
            net->train_error_function = rng() % 2 == 0 ? PELK_ERRORFUNC_LINEAR : PELK_ERRORFUNC_TANH;
            train_with_cross_entropy_now_and_then(rng, net.get());
            Data data(rng, net.get(), 1 + static_cast<uint32_t>(rng() % 23));
            const std::string what = describe(net.get(), kind, set);

            const State start = State::of(net.get());
            std::vector<State> fast;
            // Single pairs do not reset the error sums, in contrast to an epoch. They grow from
            // pair to pair in both runs and are compared at every one.
            for (uint32_t p = 0; p < data.data.num_data; ++p) {
                pelk_train(net.get(), data.data.inputs[p], data.data.outputs[p]);
                fast.push_back(State::of(net.get()));
            }
            start.restore(net.get());
            for (uint32_t p = 0; p < data.data.num_data; ++p) {
                ref_run(net.get(), data.data.inputs[p]);
                ref_output_error(net.get(), data.data.outputs[p]);
                ref_propagate(net.get());
                ref_incremental_update(net.get());
                expect_same(fast[p], State::of(net.get()), what + ", pelk_train, pair " + std::to_string(p));
                if (HasFailure()) return;
            }
            // The epochs start from the same weights as the single pairs did, so a failure in only
            // one of the two parts tells which way of training is at fault.
            start.restore(net.get());
            expect_same_epochs(net.get(), &data.data, 3, what + ", epochs");
            if (HasFailure()) return;
        }
    }
}

// An epoch keeps the first layer's weights by columns, padded to whole
// vectors, until it ends: first layers from one row to several blocks of
// rows, behind inputs that leave every count of leading terms, under one
// hidden layer or several. Without memory for the columns the layer keeps its
// rows, and the epoch is the same.
TEST(Exactness, IncrementalEpochsOverEveryFirstLayerHeight) {
    std::mt19937 rng(29);
    const uint32_t heights[] = {1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 24, 31, 33, 40};
    const uint32_t functions[] = {PELK_SIGMOID, PELK_SIGMOID_SYMMETRIC, PELK_LINEAR, PELK_RELU};
    for (pelk::InstructionSet set : instruction_sets()) {
        const InstructionSetLimit limit(set);
        for (uint32_t h = 0; h < sizeof(heights) / sizeof(heights[0]); ++h) {
            // With the bias, the inputs number 4 + h % 4 plus 0, 4 or 8, so four neighbouring
            // heights go through the remainders 0 to 3 of the leading terms.
            std::vector<uint32_t> sizes = {3 + h % 4 + 4 * static_cast<uint32_t>(rng() % 3), heights[h], 20};
            if (h % 3 == 0) sizes.push_back(9);
            sizes.push_back(1 + static_cast<uint32_t>(rng() % 4));
            NetworkPtr net = network_of_sizes(rng, Kind::dense, sizes, functions, 4);
            ASSERT_NE(net, nullptr);
            net->training_algorithm = PELK_TRAIN_INCREMENTAL;
            net->train_error_function = rng() % 2 == 0 ? PELK_ERRORFUNC_LINEAR : PELK_ERRORFUNC_TANH;
            Data data(rng, net.get(), 2 + static_cast<uint32_t>(rng() % 9));
            const std::string what = describe(net.get(), Kind::dense, set) + ", " +
                                     std::to_string(data.data.num_data) + " pairs";
            expect_same_epochs(net.get(), &data.data, 3, what);
            if (HasFailure()) return;

            // Every allocation of the epoch failing in turn (among them the
            // one for the columns): the epoch still trains as the plain
            // loops do, and leaks nothing.
            const State start = State::of(net.get());
            // The argument 0 lets every allocation succeed. This first run counts how many an
            // epoch makes on a network whose error terms already exist, and the loop below then
            // fails them one by one.
            pelk::fail_allocation_after(0);
            pelk_train_epoch(net.get(), &data.data);
            const long allocations = pelk::allocations_counted();
            EXPECT_GE(allocations, 1) << what;
            for (long k = 1; k <= allocations; ++k) {
                // Restoring may itself allocate or release arrays, so it comes before the live
                // allocations are counted and before the failure is armed.
                start.restore(net.get());
                const long live = pelk::allocations_live();
                pelk::fail_allocation_after(k);
                const float fast_error = pelk_train_epoch(net.get(), &data.data);
                // Failures are switched off before the snapshot and the plain epoch, which need
                // memory of their own.
                pelk::fail_allocation_after(0);
                const std::string failing = what + ", allocation " + std::to_string(k) + " failing";
                // The error terms were there from the start, so an epoch must give back all that
                // it allocates, whether or not one of the requests failed.
                EXPECT_EQ(pelk::allocations_live(), live) << failing;
                const State fast = State::of(net.get());
                start.restore(net.get());
                const float error = ref_epoch(net.get(), &data.data);
                EXPECT_EQ(std::memcmp(&error, &fast_error, sizeof(float)), 0) << failing;
                expect_same(fast, State::of(net.get()), failing);
                if (HasFailure()) return;
            }
        }
    }
}

// The batch epochs run their pairs in blocks side by side: four with the
// baseline and AVX2 kernels, eight with AVX-512. Pair counts below, at and
// between the block widths (a short last block, and the first epoch, whose
// first pair takes the plain steps), for every hidden function the blocks
// train and every algorithm that sums its slopes over pairs; Adam's
// mini-batches end in short blocks of their own.
TEST(Exactness, BatchEpochsInBlocksOfPairs) {
    std::mt19937 rng(23);
    const uint32_t output_functions[] = {PELK_LINEAR,    PELK_SIGMOID,    PELK_SIGMOID_SYMMETRIC_STEPWISE,
                                         PELK_THRESHOLD, PELK_LEAKY_RELU, PELK_SOFTMAX};
    const pelk_training_algorithm algorithms[] = {PELK_TRAIN_BATCH, PELK_TRAIN_RPROP, PELK_TRAIN_QUICKPROP,
                                                  PELK_TRAIN_ADAM};
    const uint32_t pair_counts[] = {1, 4, 7, 8, 9, 15, 16, 17, 23};
    for (pelk::InstructionSet set : instruction_sets()) {
        const InstructionSetLimit limit(set);
        for (pelk_training_algorithm algorithm : algorithms) {
            for (uint32_t hidden : kTrainableHiddenFunctions) {
                for (uint32_t pairs : pair_counts) {
                    // The pool has one entry here, the linear function, as a placeholder: both
                    // functions are set explicitly below and the tables rebuilt. The layers number
                    // three or four, so there is always a hidden one.
                    NetworkPtr net = random_network(rng, Kind::dense, 3 + static_cast<uint32_t>(rng() % 2),
                                                    kTrainableHiddenFunctions, 1);
                    ASSERT_NE(net, nullptr);
                    net->training_algorithm = algorithm;
                    net->activation_function_hidden = static_cast<pelk_activation_function>(hidden);
                    uint32_t output = output_functions[rng() % (sizeof(output_functions) / sizeof(output_functions[0]))];
                    // A single softmax output is replaced before the function is stored, so the
                    // choice of the error function and the targets already see the final one.
                    if (output == PELK_SOFTMAX && net->num_output < 2) output = PELK_SIGMOID;
                    net->activation_function_output = static_cast<pelk_activation_function>(output);
                    pelk::execution::rebuild_stepwise_hidden(net.get());
                    pelk::execution::rebuild_stepwise_output(net.get());
                    net->train_error_function = rng() % 2 == 0 ? PELK_ERRORFUNC_LINEAR : PELK_ERRORFUNC_TANH;
                    train_with_cross_entropy_now_and_then(rng, net.get());
                    // Only Adam reads the batch size. Up to 20 pairs, it can be smaller than a
                    // block, no multiple of it, or larger than the whole data set.
                    pelk::network::extras_of(net.get()).batch_size = 1 + static_cast<uint32_t>(rng() % 20);
                    Data data(rng, net.get(), pairs);
                    expect_same_epochs(net.get(), &data.data, 3,
                                       describe(net.get(), Kind::dense, set) + ", algorithm " +
                                           std::to_string(algorithm) + ", " + std::to_string(pairs) + " pairs");
                    if (HasFailure()) return;
                }
            }
        }
    }
}

// The workload the library is tuned for: the digits set on 64-32-10.
TEST(Exactness, EpochsOnTheDigitsSet) {
    DataPtr digits(pelk_read_train_from_file(data_path("digits.train").c_str()));
    ASSERT_NE(digits, nullptr);
    // The set is copied once and shared by all runs. Training reads the pairs without changing
    // them, so each run sees the same data.
    const Data data(digits.get());
    for (pelk::InstructionSet set : instruction_sets()) {
        const InstructionSetLimit limit(set);
        for (pelk_training_algorithm algorithm :
             {PELK_TRAIN_INCREMENTAL, PELK_TRAIN_RPROP, PELK_TRAIN_BATCH, PELK_TRAIN_QUICKPROP}) {
            // The same seed before each creation gives every algorithm and instruction set the
            // same starting weights. The system source is put back right after, as in the random
            // networks.
            pelk_set_random_seed(42);
            NetworkPtr net(pelk_create(1.0f, 0.7f, 3, 64u, 32u, 10u));
            pelk_use_system_random();
            ASSERT_NE(net, nullptr);
            pelk_set_activation_function_hidden(net.get(), PELK_SIGMOID);
            pelk_set_activation_function_output(net.get(), PELK_SIGMOID);
            pelk_set_training_algorithm(net.get(), algorithm);
            // Two epochs are enough to cover both the first one, which creates the working arrays,
            // and one that continues from them.
            expect_same_epochs(net.get(), &data.data, 2,
                               "digits, algorithm " + std::to_string(algorithm) + ", instruction set " +
                                   std::to_string(static_cast<uint32_t>(set)));
        }
    }
}

// The modern network on the same set: ReLU (or leaky) hidden layer, softmax
// output, cross-entropy, Adam in batches that do not divide the set.
TEST(Exactness, AdamEpochsOfAModernNetworkOnTheDigitsSet) {
    DataPtr digits(pelk_read_train_from_file(data_path("digits.train").c_str()));
    ASSERT_NE(digits, nullptr);
    const Data data(digits.get());
    for (pelk::InstructionSet set : instruction_sets()) {
        const InstructionSetLimit limit(set);
        for (pelk_activation_function hidden : {PELK_RELU, PELK_LEAKY_RELU}) {
            pelk_set_random_seed(42);
            NetworkPtr net(pelk_create(1.0f, 0.7f, 3, 64u, 64u, 10u));
            pelk_use_system_random();
            ASSERT_NE(net, nullptr);
            pelk_set_activation_function_hidden(net.get(), hidden);
            pelk_set_activation_function_output(net.get(), PELK_SOFTMAX);
            pelk_set_train_error_function(net.get(), PELK_ERRORFUNC_CROSS_ENTROPY);
            pelk_set_training_algorithm(net.get(), PELK_TRAIN_ADAM);
            // With 30 pairs to a batch, the full batches of an epoch do not end on a block of four
            // or eight pairs, so they contain short blocks even before the last batch.
            pelk_set_batch_size(net.get(), 30);
            expect_same_epochs(net.get(), &data.data, 2,
                               "digits, modern, hidden " + std::to_string(hidden) + ", instruction set " +
                                   std::to_string(static_cast<uint32_t>(set)));
        }
    }
}
#endif

}  // namespace
