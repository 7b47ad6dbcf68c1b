// The pairs of a batch epoch (batch, RPROP, Quickprop) four at a time. Every
// pair of such an epoch sees the weights of its start, so four pairs can go
// through the network side by side, one per vector lane: each lane computes
// exactly what the pair-by-pair loop computes for its pair, in the same
// order. What the pairs share is kept in pair order: the squared errors join
// the error sum pair after pair, and every slope adds its pairs' products one
// pair after the other. At the end the network holds the last pair's neuron
// values, outputs and error terms, as after the plain loop.
//
// Only fully connected layered networks in their standard layout, with
// activation functions that always evaluate (and a hidden one that has a
// derivative) take this path; the plain loop takes everything else, and the
// reports it makes.

#include "training/batch_epoch_lanes.hpp"

#include <cstdint>

#include "common/allocation.hpp"
#include "common/layout.hpp"
#include "common/simd.hpp"
#include "execution/activation.hpp"
#include "execution/activation_table.hpp"
#include "execution/sum_order.hpp"
#include "network/network_extras.hpp"
#include "network/network_record.hpp"
#include "training/connection_layout.hpp"
#include "training/derivatives.hpp"
#include "training/output_error.hpp"

namespace {

using pelk::f64x4;
using pelk::execution::ActivationSetting;
using pelk::execution::activation_facts;
using pelk::training::activation_derivative;

constexpr uint32_t kLanes = 4;
constexpr uint32_t kMaxLayers = 64;
// Networks up to this many neurons keep their lanes on the stack.
constexpr uint32_t kStackNeurons = 256;

// Where everything of a standard layered network lies.
struct Layout {
    uint32_t layer_count;
    uint32_t first[kMaxLayers];         // block index of the layer's first neuron
    uint32_t size[kMaxLayers];          // neurons of the layer, bias included
    const double *weights[kMaxLayers];  // layer k >= 1: row m at weights[k] + m * size[k - 1]
    double *slopes[kMaxLayers];         // the slopes of the same rows
};

// The lanes of one block: values and error terms neuron after neuron, four
// pairs each, and the values again pair after pair (what the slopes read).
struct Lanes {
    double *values;   // [neuron][lane]
    double *terms;    // [neuron][lane]
    double *by_pair;  // [lane][neuron]
};

bool evaluates(uint32_t function) { return activation_facts(function).runs_floating; }
bool has_derivative(uint32_t function) { return activation_facts(function).trainable; }

bool describe(const pelk_network *net, Layout *layout) {
    if (!pelk::training::connects_by_position(net) || net->slopes == nullptr || net->error_terms == nullptr) return false;
    const uint32_t layers = pelk::num_layers(net);
    if (layers < 2 || layers > kMaxLayers) return false;
    if (!evaluates(net->activation_function_output)) return false;
    if (layers > 2 && !(evaluates(net->activation_function_hidden) && has_derivative(net->activation_function_hidden)))
        return false;
    const pelk_neuron *block = net->layer_begin->neuron_begin;
    const pelk_value *first_weight = pelk::network::first_weight(net);
    if (first_weight == nullptr) return false;
    layout->layer_count = layers;
    for (uint32_t k = 0; k < layers; ++k) {
        const pelk_layer *layer = net->layer_begin + k;
        layout->first[k] = static_cast<uint32_t>(layer->neuron_begin - block);
        layout->size[k] = pelk::layer_size(layer);
        if (layout->size[k] < 2) return false;
        if (k == 0) continue;
        const uint32_t c = layout->size[k - 1];
        const pelk_neuron *row = layer->neuron_begin;
        if (!pelk::weights_in_rows(layer, c)) return false;
        if (layer->neuron_end[-1].connection_count != 0) return false;
        layout->weights[k] = row->weights;
        layout->slopes[k] = net->slopes + (row->weights - first_weight);
    }
    return net->num_input + 1 == layout->size[0] && net->num_output + 1 == layout->size[layers - 1];
}

// The four lanes of one neuron. (Vectors pass through macros, not returned
// values: the baseline build has no 32-byte registers.)
#define lane(lanes, neuron) PELK_LOAD_F64X4((lanes) + (neuron) * kLanes)

// Four neurons' sums over four pairs, in the forward pass's order: the
// leading c mod 4 terms one at a time from the highest index down, then
// groups of four added among themselves first. The rows share the loads of
// the source lanes.
PELK_ALWAYS_INLINE void sums_of_four(const double *const *w, const double *source, uint32_t c, f64x4 *out) {
    f64x4 a0 = {0.0, 0.0, 0.0, 0.0};
    f64x4 a1 = a0, a2 = a0, a3 = a0;
    const double *w0 = w[0], *w1 = w[1], *w2 = w[2], *w3 = w[3];
    const uint32_t q = pelk::execution::leading_terms(c);
    for (uint32_t j = q; j > 0; --j) {
        const f64x4 x = lane(source, j - 1);
        a0 = a0 + w0[j - 1] * x;
        a1 = a1 + w1[j - 1] * x;
        a2 = a2 + w2[j - 1] * x;
        a3 = a3 + w3[j - 1] * x;
    }
    for (uint32_t i = q; i < c; i += 4) {
        const f64x4 x0 = lane(source, i);
        const f64x4 x1 = lane(source, i + 1);
        const f64x4 x2 = lane(source, i + 2);
        const f64x4 x3 = lane(source, i + 3);
        a0 = a0 + pelk::execution::group_of_four(w0 + i, x0, x1, x2, x3);
        a1 = a1 + pelk::execution::group_of_four(w1 + i, x0, x1, x2, x3);
        a2 = a2 + pelk::execution::group_of_four(w2 + i, x0, x1, x2, x3);
        a3 = a3 + pelk::execution::group_of_four(w3 + i, x0, x1, x2, x3);
    }
    out[0] = a0;
    out[1] = a1;
    out[2] = a2;
    out[3] = a3;
}

// The forward pass of four pairs: the sums in the plain pass's order, then
// the plain pass's activation step over every lane of the layer.
PELK_ALWAYS_INLINE void forward(pelk_network *net, const Layout &layout, const ActivationSetting &hidden,
                                const ActivationSetting &output, double *values) {
    const uint32_t last = layout.layer_count - 1;
    for (uint32_t k = 1; k <= last; ++k) {
        const uint32_t c = layout.size[k - 1];
        const uint32_t rows = layout.size[k] - 1;
        const double *source = values + layout.first[k - 1] * kLanes;
        double *sums = values + layout.first[k] * kLanes;
        const double *w = layout.weights[k];
        for (uint32_t m = 0; m < rows; m += 4) {
            // A last group of fewer rows repeats its last row.
            const double *row[4];
            for (uint32_t r = 0; r < 4; ++r) row[r] = w + static_cast<uint64_t>(m + r < rows ? m + r : rows - 1) * c;
            f64x4 s[4];
            sums_of_four(row, source, c, s);
            for (uint32_t r = 0; r < 4 && m + r < rows; ++r) PELK_STORE(sums + (m + r) * kLanes, s[r]);
        }
        // describe() let only functions through that evaluate.
        pelk::execution::activate_lanes(net, k == last ? output : hidden, sums, rows, kLanes);
        // The bias of layer k, for the layer after it.
        const f64x4 one = {1.0, 1.0, 1.0, 1.0};
        PELK_STORE(sums + rows * kLanes, one);
    }
}

// The derivative of the hidden function at every lane of `values`, times the
// terms, as the plain step multiplies them.
PELK_ALWAYS_INLINE void scale_by_derivative(uint32_t function, double steepness, const double *values, double *terms,
                                            uint32_t neurons) {
    for (uint32_t n = 0; n < neurons; ++n)
        PELK_STORE(terms + n * kLanes, activation_derivative(function, steepness, lane(values, n)) * lane(terms, n));
}

// From the last layer down to layer 2, as propagate_error_terms: every
// neuron's term, weighted, joins its sources' terms in neuron order; then
// the layer below is scaled by the derivative.
PELK_ALWAYS_INLINE void propagate(const pelk_network *net, const Layout &layout, const double *values, double *terms) {
    for (uint32_t k = layout.layer_count - 1; k >= 2; --k) {
        const uint32_t c = layout.size[k - 1];
        const uint32_t rows = layout.size[k] - 1;
        double *below = terms + layout.first[k - 1] * kLanes;
        const double *above = terms + layout.first[k] * kLanes;
        const double *w = layout.weights[k];
        // Each source's term starts from 0 and takes the neurons in order,
        // four sources at a time, summed in registers.
        uint32_t i = 0;
        for (; i + 4 <= c; i += 4) {
            f64x4 t0 = {0.0, 0.0, 0.0, 0.0};
            f64x4 t1 = t0, t2 = t0, t3 = t0;
            const double *wm = w + i;
            for (uint32_t m = 0; m < rows; ++m, wm += c) {
                const f64x4 e = lane(above, m);
                t0 = t0 + e * wm[0];
                t1 = t1 + e * wm[1];
                t2 = t2 + e * wm[2];
                t3 = t3 + e * wm[3];
            }
            PELK_STORE(below + i * kLanes, t0);
            PELK_STORE(below + (i + 1) * kLanes, t1);
            PELK_STORE(below + (i + 2) * kLanes, t2);
            PELK_STORE(below + (i + 3) * kLanes, t3);
        }
        for (; i < c; ++i) {
            f64x4 t = {0.0, 0.0, 0.0, 0.0};
            for (uint32_t m = 0; m < rows; ++m) t = t + lane(above, m) * w[static_cast<uint64_t>(m) * c + i];
            PELK_STORE(below + i * kLanes, t);
        }
        scale_by_derivative(net->activation_function_hidden, net->activation_steepness_hidden,
                            values + layout.first[k - 1] * kLanes, below, c);
    }
}

// Two rows of slopes, s and t, of a layer whose neurons' terms are e and f
// (four pairs each), over the c source values of the four pairs x[0..3]:
// slope := slope + term * source value, one pair after the other. The rows
// share the loads of the source values.
PELK_ALWAYS_INLINE void add_two_rows(const double *e, const double *f, double *s, double *t,
                                     const double *const *x, uint32_t c) {
    const double *x0 = x[0], *x1 = x[1], *x2 = x[2], *x3 = x[3];
    const double e0 = e[0], e1 = e[1], e2 = e[2], e3 = e[3];
    const double f0 = f[0], f1 = f[1], f2 = f[2], f3 = f[3];
    uint32_t i = 0;
    for (; i + 4 <= c; i += 4) {
        const f64x4 y0 = PELK_LOAD_F64X4(x0 + i);
        const f64x4 y1 = PELK_LOAD_F64X4(x1 + i);
        const f64x4 y2 = PELK_LOAD_F64X4(x2 + i);
        const f64x4 y3 = PELK_LOAD_F64X4(x3 + i);
        PELK_STORE(s + i, (((PELK_LOAD_F64X4(s + i) + e0 * y0) + e1 * y1) + e2 * y2) + e3 * y3);
        PELK_STORE(t + i, (((PELK_LOAD_F64X4(t + i) + f0 * y0) + f1 * y1) + f2 * y2) + f3 * y3);
    }
    for (; i < c; ++i) {
        s[i] = (((s[i] + e0 * x0[i]) + e1 * x1[i]) + e2 * x2[i]) + e3 * x3[i];
        t[i] = (((t[i] + f0 * x0[i]) + f1 * x1[i]) + f2 * x2[i]) + f3 * x3[i];
    }
}

// One row of slopes over the `used` pairs of a block.
PELK_ALWAYS_INLINE void add_row(const double *e, double *s, const double *const *x, uint32_t c, uint32_t used) {
    for (uint32_t i = 0; i < c; ++i) {
        double v = s[i];
        for (uint32_t p = 0; p < used; ++p) v = v + e[p] * x[p][i];
        s[i] = v;
    }
}

// Every slope of layer k gets the products of its pairs, one pair after the
// other; a full block takes its rows two at a time.
PELK_ALWAYS_INLINE void add_slopes(const Layout &layout, const Lanes &lanes, uint32_t total_neurons, uint32_t used) {
    for (uint32_t k = 1; k < layout.layer_count; ++k) {
        const uint32_t c = layout.size[k - 1];
        const uint32_t rows = layout.size[k] - 1;
        const double *x[kLanes];
        for (uint32_t p = 0; p < kLanes; ++p) x[p] = lanes.by_pair + layout.first[k - 1] + p * total_neurons;
        const double *terms = lanes.terms + layout.first[k] * kLanes;
        double *slopes = layout.slopes[k];
        uint32_t m = 0;
        if (used == kLanes)
            for (; m + 2 <= rows; m += 2)
                add_two_rows(terms + m * kLanes, terms + (m + 1) * kLanes, slopes + static_cast<uint64_t>(m) * c,
                             slopes + static_cast<uint64_t>(m + 1) * c, x, c);
        for (; m < rows; ++m) add_row(terms + m * kLanes, slopes + static_cast<uint64_t>(m) * c, x, c, used);
    }
}

// Four rows of `count` values (one per pair) into lanes: lanes[i][p] =
// rows[p][i]. Four by four through the vector registers.
PELK_ALWAYS_INLINE void transpose(const double *const *rows, uint32_t count, double *lanes) {
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const f64x4 r0 = PELK_LOAD_F64X4(rows[0] + i);
        const f64x4 r1 = PELK_LOAD_F64X4(rows[1] + i);
        const f64x4 r2 = PELK_LOAD_F64X4(rows[2] + i);
        const f64x4 r3 = PELK_LOAD_F64X4(rows[3] + i);
        const f64x4 a = __builtin_shufflevector(r0, r1, 0, 4, 2, 6);
        const f64x4 b = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
        const f64x4 c = __builtin_shufflevector(r2, r3, 0, 4, 2, 6);
        const f64x4 d = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
        PELK_STORE(lanes + i * kLanes, __builtin_shufflevector(a, c, 0, 1, 4, 5));
        PELK_STORE(lanes + (i + 1) * kLanes, __builtin_shufflevector(b, d, 0, 1, 4, 5));
        PELK_STORE(lanes + (i + 2) * kLanes, __builtin_shufflevector(a, c, 2, 3, 6, 7));
        PELK_STORE(lanes + (i + 3) * kLanes, __builtin_shufflevector(b, d, 2, 3, 6, 7));
    }
    for (; i < count; ++i)
        for (uint32_t p = 0; p < kLanes; ++p) lanes[i * kLanes + p] = rows[p][i];
}

// The reverse: rows[p][i] = lanes[i][p].
PELK_ALWAYS_INLINE void untranspose(const double *lanes, uint32_t count, double *const *rows) {
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const f64x4 l0 = lane(lanes, i);
        const f64x4 l1 = lane(lanes, i + 1);
        const f64x4 l2 = lane(lanes, i + 2);
        const f64x4 l3 = lane(lanes, i + 3);
        const f64x4 a = __builtin_shufflevector(l0, l1, 0, 4, 2, 6);
        const f64x4 b = __builtin_shufflevector(l0, l1, 1, 5, 3, 7);
        const f64x4 c = __builtin_shufflevector(l2, l3, 0, 4, 2, 6);
        const f64x4 d = __builtin_shufflevector(l2, l3, 1, 5, 3, 7);
        PELK_STORE(rows[0] + i, __builtin_shufflevector(a, c, 0, 1, 4, 5));
        PELK_STORE(rows[1] + i, __builtin_shufflevector(b, d, 0, 1, 4, 5));
        PELK_STORE(rows[2] + i, __builtin_shufflevector(a, c, 2, 3, 6, 7));
        PELK_STORE(rows[3] + i, __builtin_shufflevector(b, d, 2, 3, 6, 7));
    }
    for (; i < count; ++i)
        for (uint32_t p = 0; p < kLanes; ++p) rows[p][i] = lanes[i * kLanes + p];
}

// The output error step of every used lane, pair after pair: the squared
// differences join the error sum in pair order, and the output terms are
// set as compute_output_error sets them. Spare lanes get zero terms.
void output_terms(pelk_network *net, const Layout &layout, const pelk_train_data *data, uint32_t begin, uint32_t used,
                  const double *values, double *terms) {
    const pelk::training::OutputRule rule = pelk::training::output_rule(net);
    double &cross_entropy_sum = pelk::network::extras_of(net).cross_entropy_sum;
    const uint32_t first = layout.first[layout.layer_count - 1];
    for (uint32_t p = 0; p < kLanes; ++p) {
        const pelk_value *desired = data->outputs[begin + (p < used ? p : 0)];
        for (uint32_t i = 0; i < net->num_output; ++i) {
            double &term = terms[(first + i) * kLanes + p];
            if (p >= used) {
                term = 0.0;
                continue;
            }
            term = pelk::training::output_term(rule, desired[i], values[(first + i) * kLanes + p], &net->mse_sum,
                                               &cross_entropy_sum);
        }
        if (p < used) ++net->mse_count;
    }
}

// The network as pair p of the last block leaves it: every neuron the pass
// writes (not the output layer's unused bias), the outputs, every error term.
void leave_last_pair(pelk_network *net, const Layout &layout, const Lanes &lanes, uint32_t p) {
    pelk_neuron *block = net->layer_begin->neuron_begin;
    const uint32_t last = layout.layer_count - 1;
    for (uint32_t n = 0; n < layout.first[last] + layout.size[last] - 1; ++n)
        block[n].value = lanes.values[n * kLanes + p];
    for (uint32_t i = 0; i < net->num_output; ++i)
        net->outputs[i] = lanes.values[(layout.first[last] + i) * kLanes + p];
    for (uint32_t n = 0; n < net->total_neurons; ++n) net->error_terms[n] = 0.0;
    for (uint32_t k = 1; k < layout.layer_count; ++k) {
        const uint32_t count = k == last ? layout.size[k] - 1 : layout.size[k];
        for (uint32_t n = layout.first[k]; n < layout.first[k] + count; ++n)
            net->error_terms[n] = lanes.terms[n * kLanes + p];
    }
}

// The inputs of the pairs start .. start + 3 into the input layer's lanes,
// with the bias. Spare lanes repeat the block's first pair and are left out
// of everything the pairs share.
PELK_ALWAYS_INLINE void load_inputs(const pelk_train_data *data, uint32_t start, uint32_t used, uint32_t inputs,
                                    double *values) {
    const double *in[kLanes];
    for (uint32_t p = 0; p < kLanes; ++p) in[p] = data->inputs[start + (p < used ? p : 0)];
    transpose(in, inputs, values);
    for (uint32_t p = 0; p < kLanes; ++p) values[inputs * kLanes + p] = 1.0;
}

// Every layer but the output layer, pair after pair, for the slopes.
PELK_ALWAYS_INLINE void values_by_pair(const Layout &layout, const Lanes &lanes, uint32_t total) {
    double *out[kLanes];
    for (uint32_t p = 0; p < kLanes; ++p) out[p] = lanes.by_pair + p * total;
    untranspose(lanes.values, layout.first[layout.layer_count - 1], out);
}

PELK_ALWAYS_INLINE void run_blocks_body(pelk_network *net, const pelk_train_data *data, uint32_t begin,
                                        const Layout &layout, const Lanes &lanes) {
    const ActivationSetting hidden = pelk::execution::hidden_activation_setting(net);
    const ActivationSetting output = pelk::execution::output_activation_setting(net);
    const uint32_t total = net->total_neurons;
    uint32_t used = 0;
    for (uint32_t start = begin; start < data->num_data; start += kLanes) {
        used = data->num_data - start < kLanes ? data->num_data - start : kLanes;
        load_inputs(data, start, used, net->num_input, lanes.values);
        forward(net, layout, hidden, output, lanes.values);
        output_terms(net, layout, data, start, used, lanes.values, lanes.terms);
        propagate(net, layout, lanes.values, lanes.terms);
        values_by_pair(layout, lanes, total);
        add_slopes(layout, lanes, total, used);
    }
    leave_last_pair(net, layout, lanes, used - 1);
}

}  // namespace

namespace pelk::training {

bool accumulate_pairs_in_blocks(pelk_network *net, const pelk_train_data *data, uint32_t begin) {
    if (begin >= data->num_data) return false;
    Layout layout;
    if (!describe(net, &layout)) return false;

    const uint32_t total = net->total_neurons;
    double stack[3 * kLanes * kStackNeurons];
    double *space = total <= kStackNeurons ? stack : allocate_array<double>(3ull * kLanes * total);
    if (space == nullptr) return false;
    const Lanes lanes = {space, space + kLanes * total, space + 2 * kLanes * total};

    Dispatch<run_blocks_body>::run(net, data, begin, layout, lanes);

    if (space != stack) release(space);
    return true;
}

}  // namespace pelk::training
