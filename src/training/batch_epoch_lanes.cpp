// The pairs of a batch epoch (batch, RPROP, Quickprop, and Adam's
// mini-batches) in blocks of four or eight. Every pair of such an epoch sees
// the weights of its start, so the pairs of a block can go through the
// network side by side, one per vector lane: each lane computes exactly what
// the pair-by-pair loop computes for its pair, in the same order. What the
// pairs share is kept in pair order: the squared errors join the error sum
// pair after pair, and every slope adds its pairs' products one pair after
// the other. At the end the network holds the last pair's neuron values,
// outputs and error terms, as after the plain loop. The body is written once
// for a block width; AVX-512 runs blocks of eight (a 512-bit register of
// lanes), every other set blocks of four.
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
#include "execution/exact_sigmoid.hpp"
#include "execution/sum_order.hpp"
#include "network/network_extras.hpp"
#include "network/network_record.hpp"
#include "training/connection_layout.hpp"
#include "training/derivatives.hpp"
#include "training/listed_exponentials.hpp"
#include "training/output_error.hpp"
#include "training/term_derivatives.hpp"

namespace {

using pelk::f64x4;
using pelk::execution::ActivationSetting;
using pelk::execution::activation_facts;
using pelk::training::kExpOverflow;
using pelk::training::kExpUnderflow;
using pelk::training::kSigmoidOne;
using pelk::training::sigmoid_exponentials_for_lanes;
using pelk::training::splat;

// The widest block: the lanes are allocated for it whatever the width.
constexpr uint32_t kMaxLanes = 8;
// Networks whose lanes and slopes' columns take up to this many doubles keep
// them on the stack.
constexpr uint64_t kStackDoubles = 6144;

// The vector of one neuron's values over a block of L pairs.
template <uint32_t L>
struct LaneVector;
template <>
struct LaneVector<4> {
    typedef pelk::f64x4 type;
};
template <>
struct LaneVector<8> {
    typedef pelk::f64x8 type;
};
template <uint32_t L>
using Lane = typename LaneVector<L>::type;

// Where everything of a standard layered network lies, and its slopes.
struct Layout : pelk::LayerRows {
    double *slopes[kMaxLayers];  // the slopes of the rows of weights[k]
};

// The lanes of one block of L pairs: values and error terms neuron after
// neuron, L pairs each, and the squared differences of the outputs (what
// the error sum adds), by output and again pair after pair.
struct Lanes {
    double *values;            // [neuron][lane]
    double *terms;             // [neuron][lane]
    double *by_pair;           // the values again, [lane][neuron]
    double *squares;           // [output][lane]
    double *squares_by_pair;   // [lane][output]
};

// The doubles of Lanes with the widest block.
uint64_t lanes_size(uint32_t total_neurons, uint32_t outputs) {
    return 3 * uint64_t{kMaxLanes} * total_neurons + 2 * uint64_t{kMaxLanes} * outputs;
}

template <uint32_t L>
Lanes lanes_in(double *space, uint32_t total_neurons, uint32_t outputs) {
    double *squares = space + 3 * L * total_neurons;
    return {space, space + L * total_neurons, space + 2 * L * total_neurons, squares, squares + L * outputs};
}

// The rows of a layer padded to whole vectors of `width`.
constexpr uint32_t padded_rows(uint32_t rows, uint32_t width) { return (rows + width - 1) / width * width; }

// For the epoch's blocks, the slopes of each layer lie by columns: the
// slopes of one source for every row of the layer side by side, the rows
// padded to whole vectors of the block width. A vector of rows then takes
// one pair's products for a source from one vector of that pair's terms and
// the source's value broadcast, so that each loaded vector of terms serves
// several sources and each broadcast value several vectors of rows. The
// terms of a block are turned pair after pair for it. (The padding rows add
// products of zero terms that are never read back.)
struct Columns {
    double *slopes[pelk::LayerRows::kMaxLayers];  // layer k: source i, row r at [i * rows[k] + r]
    double *terms[pelk::LayerRows::kMaxLayers];   // layer k: pair p, row r at [p * rows[k] + r]
    uint32_t rows[pelk::LayerRows::kMaxLayers];   // the rows of layer k, padded
    // Layers whose padding would cost more than a quarter of their rows keep
    // their slopes in rows, taken by tiles of rows by vectors of sources.
    bool in_rows[pelk::LayerRows::kMaxLayers];
};

// Whether the rows of a layer are better left in rows with blocks of L.
constexpr bool keeps_rows(uint32_t rows, uint32_t width) { return 4 * padded_rows(rows, width) > 5 * rows; }


// The doubles Columns needs with rows padded to vectors of the widest block.
uint64_t columns_size(const Layout &layout) {
    uint64_t size = 0;
    for (uint32_t k = 1; k < layout.layer_count; ++k) {
        const uint64_t rows = padded_rows(layout.size[k] - 1, kMaxLanes);
        size += rows * (layout.size[k - 1] + kMaxLanes);
    }
    return size;
}

// The columns of the slopes of a block width in `space` (columns_size
// doubles, 64-byte aligned), with the slopes of the network in them and the
// padding terms zero.
template <uint32_t L>
Columns columns_in(const Layout &layout, double *space) {
    Columns columns;
    for (uint32_t k = 1; k < layout.layer_count; ++k) {
        const uint32_t c = layout.size[k - 1], rows = layout.size[k] - 1, padded = padded_rows(rows, L);
        columns.rows[k] = padded;
        columns.in_rows[k] = keeps_rows(rows, L);
        columns.slopes[k] = space;
        columns.terms[k] = space + static_cast<uint64_t>(padded) * c;
        space += static_cast<uint64_t>(padded_rows(rows, kMaxLanes)) * (c + kMaxLanes);
        if (columns.in_rows[k]) continue;
        const double *slopes = layout.slopes[k];
        for (uint32_t i = 0; i < c; ++i) {
            double *column = columns.slopes[k] + static_cast<uint64_t>(i) * padded;
            for (uint32_t r = 0; r < rows; ++r) column[r] = slopes[static_cast<uint64_t>(r) * c + i];
            for (uint32_t r = rows; r < padded; ++r) column[r] = 0.0;
        }
        for (uint32_t n = 0; n < L * padded; ++n) columns.terms[k][n] = 0.0;
    }
    return columns;
}

// The slopes back from their columns into the network's rows.
void columns_out(const Layout &layout, const Columns &columns) {
    for (uint32_t k = 1; k < layout.layer_count; ++k) {
        if (columns.in_rows[k]) continue;
        const uint32_t c = layout.size[k - 1], rows = layout.size[k] - 1;
        double *slopes = layout.slopes[k];
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t i = 0; i < c; ++i)
                slopes[static_cast<uint64_t>(r) * c + i] =
                    columns.slopes[k][static_cast<uint64_t>(i) * columns.rows[k] + r];
    }
}

// The float error sum of a block: the squared differences of its used
// pairs, pair after pair, each pair's outputs in order. Each addition waits
// on the rounding of the one before (some ten cycles), so the block's
// additions are spread evenly over the tiles of its slopes, which do not
// depend on them, rather than holding the block up in one run.
struct ErrorSum {
    const double *squares;  // [pair][output]
    uint32_t count;         // used pairs * outputs
    uint32_t per_tile;      // additions a tile of slopes takes
    float sum;
    uint32_t next = 0;

    PELK_ALWAYS_INLINE void add_some() {
        for (uint32_t n = 0; n < per_tile && next < count; ++n)
            sum = pelk::training::add_to_error_sum(sum, squares[next++]);
    }
    PELK_ALWAYS_INLINE void add_rest() {
        while (next < count) sum = pelk::training::add_to_error_sum(sum, squares[next++]);
    }
};

bool evaluates(uint32_t function) { return activation_facts(function).runs_floating; }
bool has_derivative(uint32_t function) { return activation_facts(function).trainable; }

bool describe(const pelk_network *net, Layout *layout) {
    if (!pelk::training::connects_by_position(net) || net->slopes == nullptr || net->error_terms == nullptr) return false;
    const uint32_t layers = pelk::num_layers(net);
    if (!evaluates(net->activation_function_output)) return false;
    if (layers > 2 && !(evaluates(net->activation_function_hidden) && has_derivative(net->activation_function_hidden)))
        return false;
    const pelk_value *first_weight = pelk::network::first_weight(net);
    if (first_weight == nullptr || !pelk::describe_layer_rows(net, layout)) return false;
    for (uint32_t k = 1; k < layers; ++k) {
        // The bias neuron takes no connections: every row is a neuron's.
        if (net->layer_begin[k].neuron_end[-1].connection_count != 0) return false;
        layout->slopes[k] = net->slopes + (layout->weights[k] - first_weight);
    }
    return true;
}

// The L lanes of one neuron. (Vectors pass through macros, not returned
// values: the baseline build has no 32-byte registers.)
#define lane(L, lanes, neuron) PELK_LOAD(Lane<L>, (lanes) + (neuron) * (L))

// R neurons' sums over L pairs, in the forward pass's order: the leading
// c mod 4 terms one at a time from the highest index down, then groups of
// four added among themselves first. The rows share the loads of the source
// lanes.
template <uint32_t L, uint32_t R>
PELK_ALWAYS_INLINE void sums_of_rows(const double *const *w, const double *source, uint32_t c, Lane<L> *out) {
    Lane<L> a[R];
#pragma GCC unroll 8
    for (uint32_t r = 0; r < R; ++r) a[r] = splat<Lane<L>>(0.0);
    const uint32_t q = pelk::execution::leading_terms(c);
    for (uint32_t j = q; j > 0; --j) {
        const Lane<L> x = lane(L, source, j - 1);
#pragma GCC unroll 8
        for (uint32_t r = 0; r < R; ++r) a[r] = a[r] + w[r][j - 1] * x;
    }
    for (uint32_t i = q; i < c; i += 4) {
        const Lane<L> x0 = lane(L, source, i);
        const Lane<L> x1 = lane(L, source, i + 1);
        const Lane<L> x2 = lane(L, source, i + 2);
        const Lane<L> x3 = lane(L, source, i + 3);
#pragma GCC unroll 8
        for (uint32_t r = 0; r < R; ++r) a[r] = a[r] + pelk::execution::group_of_four(w[r] + i, x0, x1, x2, x3);
    }
#pragma GCC unroll 8
    for (uint32_t r = 0; r < R; ++r) out[r] = a[r];
}

// The exact sigmoid's exponentials of values[0 .. count), for 1 / (e + 1)
// and nothing else: whole vectors of L, one call per value in order; the
// lanes of a vector with a saturating one take their results without the
// call. A vector's test is a few vector operations, so that layers that
// never saturate hardly pay for it.
template <uint32_t L>
PELK_ALWAYS_INLINE void sigmoid_exponentials(double steepness, double *values, uint32_t count) {
    // Eight pairs a vector (AVX-512): a layer with a lane whose call can be
    // left out, because its sigmoid is 0 or 1 whatever exp gives, takes the
    // list form (listed_exponentials.hpp; those below kSigmoidOne get 0), whose
    // calls all come from one loop. The test of the whole layer first is a
    // few vector operations per vector.
    if constexpr (L == 8) {
        Lane<L> beyond = splat<Lane<L>>(-1.0);
        for (uint32_t i = 0; i < count; i += L) {
            const Lane<L> argument =
                splat<Lane<L>>(pelk::execution::sigmoid_argument_factor(steepness)) * PELK_LOAD(Lane<L>, values + i);
            const Lane<L> over = argument - splat<Lane<L>>(kExpOverflow);
            const Lane<L> under = splat<Lane<L>>(kSigmoidOne) - argument;
            const Lane<L> most = over > under ? over : under;
            beyond = beyond > most ? beyond : most;
        }
        if (pelk::largest_lane(beyond) > 0.0 && sigmoid_exponentials_for_lanes(steepness, values, count)) return;
    }
    const double factor = pelk::execution::sigmoid_argument_factor(steepness);
    const pelk::execution::ExpFunction call_exp = pelk::execution::exp_by_address();
    for (uint32_t i = 0; i < count; i += L) {
        const Lane<L> argument = splat<Lane<L>>(factor) * PELK_LOAD(Lane<L>, values + i);
        // The distance beyond the nearer limit, positive where a lane saturates.
        const Lane<L> over = argument - splat<Lane<L>>(kExpOverflow);
        const Lane<L> under = splat<Lane<L>>(kExpUnderflow) - argument;
        if (!(pelk::largest_lane(over > under ? over : under) > 0.0)) {
            // The arguments go where their results will: each call then
            // takes one load before it and one store after it.
            PELK_STORE(values + i, argument);
#pragma GCC unroll 8
            for (uint32_t p = 0; p < L; ++p) values[i + p] = call_exp(values[i + p]);
            continue;
        }
        // The lanes in range take their calls in order, the others inf or 0
        // from one select (a branch per lane would often be mispredicted).
        uint32_t in_range = 0;
#pragma GCC unroll 8
        for (uint32_t p = 0; p < L; ++p)
            in_range |= (static_cast<uint32_t>(!(over[p] > 0.0)) & static_cast<uint32_t>(!(under[p] > 0.0))) << p;
        const Lane<L> zero = splat<Lane<L>>(0.0);
        const Lane<L> saturated = argument > zero ? splat<Lane<L>>(__builtin_inf()) : zero;
        PELK_STORE(values + i, saturated);
        for (; in_range != 0; in_range &= in_range - 1) {
            const uint32_t p = static_cast<uint32_t>(__builtin_ctz(in_range));
            values[i + p] = call_exp(argument[p]);
        }
    }
}

// The forward pass of L pairs: the sums in the plain pass's order, then the
// plain pass's activation step over every lane of the layer.
template <uint32_t L>
PELK_ALWAYS_INLINE void forward(pelk_network *net, const Layout &layout, const ActivationSetting &hidden,
                                const ActivationSetting &output, double *values) {
    const uint32_t last = layout.layer_count - 1;
    for (uint32_t k = 1; k <= last; ++k) {
        const uint32_t c = layout.size[k - 1];
        const uint32_t rows = layout.size[k] - 1;
        const double *source = values + layout.first[k - 1] * L;
        double *sums = values + layout.first[k] * L;
        const double *w = layout.weights[k];
        const ActivationSetting &setting = k == last ? output : hidden;
        // The exact sigmoid's exponentials, one call per value, wait until
        // the layer's sums are done: spread between the groups of rows they
        // measured slower on a processor with full-width 512-bit vectors.
        const bool sigmoid = setting.function == PELK_SIGMOID;
        uint32_t m = 0;
        for (; m + 8 <= rows; m += 8) {
            const double *row[8];
            for (uint32_t r = 0; r < 8; ++r) row[r] = w + static_cast<uint64_t>(m + r) * c;
            Lane<L> s[8];
            sums_of_rows<L, 8>(row, source, c, s);
            for (uint32_t r = 0; r < 8; ++r) PELK_STORE(sums + (m + r) * L, s[r]);
        }
        for (; m < rows; m += 4) {
            // A last group of fewer rows repeats its last row.
            const double *row[4];
            for (uint32_t r = 0; r < 4; ++r) row[r] = w + static_cast<uint64_t>(m + r < rows ? m + r : rows - 1) * c;
            Lane<L> s[4];
            sums_of_rows<L, 4>(row, source, c, s);
            for (uint32_t r = 0; r < 4 && m + r < rows; ++r) PELK_STORE(sums + (m + r) * L, s[r]);
        }
        if (sigmoid) {
            sigmoid_exponentials<L>(setting.steepness, sums, rows * L);
            for (uint32_t r = 0; r < rows; ++r)
                PELK_STORE(sums + r * L, pelk::execution::sigmoid_of_exponential(lane(L, sums, r)));
        } else {
            // describe() let only functions through that evaluate.
            pelk::execution::activate_lanes(net, setting, sums, rows, L);
        }
        // The bias of layer k, for the layer after it.
        PELK_STORE(sums + rows * L, splat<Lane<L>>(1.0));
    }
}

// From the last layer down to layer 2, as propagate_error_terms: every
// neuron's term, weighted, joins its sources' terms in neuron order; then
// the layer below is scaled by the derivative.
template <uint32_t L>
PELK_ALWAYS_INLINE void propagate(const pelk_network *net, const Layout &layout, const double *values, double *terms) {
    for (uint32_t k = layout.layer_count - 1; k >= 2; --k) {
        const uint32_t c = layout.size[k - 1];
        const uint32_t rows = layout.size[k] - 1;
        double *below = terms + layout.first[k - 1] * L;
        const double *above = terms + layout.first[k] * L;
        const double *w = layout.weights[k];
        // Each source's term starts from 0 and takes the neurons in order,
        // eight sources at a time (four with blocks of four), summed in
        // registers: the sums' chains of additions overlap.
        constexpr uint32_t G = L == kMaxLanes ? 8 : 4;
        uint32_t i = 0;
        for (; i + G <= c; i += G) {
            Lane<L> t[G];
#pragma GCC unroll 8
            for (uint32_t g = 0; g < G; ++g) t[g] = splat<Lane<L>>(0.0);
            const double *wm = w + i;
            for (uint32_t m = 0; m < rows; ++m, wm += c) {
                const Lane<L> e = lane(L, above, m);
#pragma GCC unroll 8
                for (uint32_t g = 0; g < G; ++g) t[g] = t[g] + e * wm[g];
            }
#pragma GCC unroll 8
            for (uint32_t g = 0; g < G; ++g) PELK_STORE(below + (i + g) * L, t[g]);
        }
        for (; i < c; ++i) {
            Lane<L> t = splat<Lane<L>>(0.0);
            for (uint32_t m = 0; m < rows; ++m) t = t + lane(L, above, m) * w[static_cast<uint64_t>(m) * c + i];
            PELK_STORE(below + i * L, t);
        }
        // The lanes of a layer lie side by side: one array of c * L values.
        pelk::training::multiply_by_derivatives(net->activation_function_hidden, net->activation_steepness_hidden,
                                                values + layout.first[k - 1] * L, below, c * L);
    }
}

// An empty barrier on a sum of the widest lanes, which makes the compiler
// take the tile's sums pair after pair as written. It changes no result,
// only the order in which independent sums are worked on, so clang (whose
// check of the register constraint goes by the function's own instruction
// set, not the one it is inlined into) goes without it.
template <uint32_t L>
PELK_ALWAYS_INLINE void keep_in_order(Lane<L> &sum) {
#if !defined(__clang__)
    if constexpr (L == kMaxLanes) __asm__ volatile("" : "+v"(sum));
#else
    (void)sum;
#endif
}

// A tile of slopes: V vectors of rows (L rows each) by K sources, from
// source j on, over the `used` pairs of a block: slope := slope + term *
// source value, one pair after the other. The terms of pair p lie at
// e[p * stride], the slopes of source j at s[j * stride], the value of
// source j in pair p at x[j * L + p]. The V * K sums are independent, so
// their additions overlap rather than wait on each other.
template <uint32_t L, uint32_t V, uint32_t K>
PELK_ALWAYS_INLINE void slope_tile(const double *e, double *s, uint32_t stride, const double *x, uint32_t used) {
    Lane<L> sum[K][V];
#pragma GCC unroll 16
    for (uint32_t j = 0; j < K; ++j)
#pragma GCC unroll 4
        for (uint32_t v = 0; v < V; ++v) sum[j][v] = PELK_LOAD(Lane<L>, s + j * stride + v * L);
#pragma GCC unroll 8
    for (uint32_t p = 0; p < used; ++p) {
        Lane<L> t[V];
#pragma GCC unroll 4
        for (uint32_t v = 0; v < V; ++v) t[v] = PELK_LOAD(Lane<L>, e + p * stride + v * L);
#pragma GCC unroll 16
        for (uint32_t j = 0; j < K; ++j)
#pragma GCC unroll 4
            for (uint32_t v = 0; v < V; ++v) sum[j][v] = sum[j][v] + t[v] * x[j * L + p];
        // Pair after pair, as written: left to itself the compiler takes one
        // sum through all its pairs before the next, a chain of dependent
        // additions that the processor cannot overlap far enough.
#pragma GCC unroll 16
        for (uint32_t j = 0; j < K; ++j)
#pragma GCC unroll 4
            for (uint32_t v = 0; v < V; ++v)
                keep_in_order<L>(sum[j][v]);
    }
#pragma GCC unroll 16
    for (uint32_t j = 0; j < K; ++j)
#pragma GCC unroll 4
        for (uint32_t v = 0; v < V; ++v) PELK_STORE(s + j * stride + v * L, sum[j][v]);
}

// The bias's column: its value is 1.0, so its product is the term itself.
template <uint32_t L, uint32_t V>
PELK_ALWAYS_INLINE void bias_slopes(const double *e, double *s, uint32_t stride, uint32_t used) {
    Lane<L> sum[V];
#pragma GCC unroll 4
    for (uint32_t v = 0; v < V; ++v) sum[v] = PELK_LOAD(Lane<L>, s + v * L);
#pragma GCC unroll 8
    for (uint32_t p = 0; p < used; ++p)
#pragma GCC unroll 4
        for (uint32_t v = 0; v < V; ++v) sum[v] = sum[v] + PELK_LOAD(Lane<L>, e + p * stride + v * L);
#pragma GCC unroll 4
    for (uint32_t v = 0; v < V; ++v) PELK_STORE(s + v * L, sum[v]);
}

// The sources a tile of V vectors of rows takes at a time: as many sums as
// the registers hold beside the terms.
template <uint32_t L, uint32_t V>
constexpr uint32_t kTileSources = (L == 8 ? 16 : 8) / V;

// V vectors of rows of a layer's slopes over its c sources (the bias last),
// the used pairs of the block. Each tile also takes additions of the
// block's error sum, which do not depend on it.
template <uint32_t L, uint32_t V>
PELK_ALWAYS_INLINE void slopes_of_rows(const double *e, double *s, uint32_t stride, const double *x, uint32_t c,
                                       uint32_t used, ErrorSum &error) {
    constexpr uint32_t K = kTileSources<L, V>;
    const uint32_t neurons = c - 1;
    uint32_t j = 0;
    for (; j + K <= neurons; j += K) {
        slope_tile<L, V, K>(e, s + static_cast<uint64_t>(j) * stride, stride, x + j * L, used);
        error.add_some();
    }
    for (; j < neurons; ++j) slope_tile<L, V, 1>(e, s + static_cast<uint64_t>(j) * stride, stride, x + j * L, used);
    bias_slopes<L, V>(e, s + static_cast<uint64_t>(neurons) * stride, stride, used);
}

// A layer whose slopes stay in rows: tiles of R rows by one vector of
// sources, from source i on, over a full block: slope := slope + term *
// source value, one pair after the other. The terms of row r lie at
// e[r * L + p]; x[p] are the source values of pair p. Every loaded vector of
// source values serves the R rows, and the terms enter the products as
// broadcast operands straight from memory.
template <uint32_t L, uint32_t R>
PELK_ALWAYS_INLINE void row_tile(const double *e, double *s, uint64_t c, const double *const *x, uint32_t i) {
    // The terms are the same for every tile of these rows: hidden from the
    // compiler here, or it would broadcast them all into registers once,
    // more than there are, and keep them in memory instead.
    __asm__("" : "+r"(e));
    Lane<L> sum[R];
#pragma GCC unroll 8
    for (uint32_t r = 0; r < R; ++r) sum[r] = PELK_LOAD(Lane<L>, s + r * c + i);
#pragma GCC unroll 8
    for (uint32_t p = 0; p < L; ++p) {
        const Lane<L> y = PELK_LOAD(Lane<L>, x[p] + i);
#pragma GCC unroll 8
        for (uint32_t r = 0; r < R; ++r) sum[r] = sum[r] + e[r * L + p] * y;
    }
#pragma GCC unroll 8
    for (uint32_t r = 0; r < R; ++r) PELK_STORE(s + r * c + i, sum[r]);
}

// R rows of such a layer over its c sources: vectors of sources while they
// last, the few left and the bias one at a time.
template <uint32_t L, uint32_t R>
PELK_ALWAYS_INLINE void add_rows(const double *e, double *s, const double *const *x, uint32_t c, ErrorSum &error) {
    const uint32_t neurons = c - 1;
    uint32_t i = 0;
    for (; i + L <= neurons; i += L) {
        row_tile<L, R>(e, s, c, x, i);
        error.add_some();
    }
    for (uint32_t r = 0; r < R; ++r) {
        double *row = s + static_cast<uint64_t>(r) * c;
        const double *t = e + r * L;
        for (uint32_t j = i; j < neurons; ++j) {
            double v = row[j];
#pragma GCC unroll 8
            for (uint32_t p = 0; p < L; ++p) v = v + t[p] * x[p][j];
            row[j] = v;
        }
        double v = row[neurons];
#pragma GCC unroll 8
        for (uint32_t p = 0; p < L; ++p) v = v + t[p];
        row[neurons] = v;
    }
}

// One row of such a layer over the `used` pairs of a block.
PELK_ALWAYS_INLINE void add_row(const double *e, double *s, const double *const *x, uint32_t c, uint32_t used) {
    for (uint32_t i = 0; i + 1 < c; ++i) {
        double v = s[i];
        for (uint32_t p = 0; p < used; ++p) v = v + e[p] * x[p][i];
        s[i] = v;
    }
    double v = s[c - 1];
    for (uint32_t p = 0; p < used; ++p) v = v + e[p];
    s[c - 1] = v;
}

// The slopes of layer k in rows: eight rows at a time, then four, then the
// one to three left; the first layer reads the pairs' inputs where they
// are, the others the values by pair.
template <uint32_t L>
PELK_ALWAYS_INLINE void slopes_in_rows(const Layout &layout, uint32_t k, const Lanes &lanes,
                                       const double *const *inputs, uint32_t total, uint32_t used, ErrorSum &error) {
    const uint32_t c = layout.size[k - 1];
    const uint32_t rows = layout.size[k] - 1;
    const double *x[L];
    for (uint32_t p = 0; p < L; ++p) x[p] = k == 1 ? inputs[p] : lanes.by_pair + layout.first[k - 1] + p * total;
    const double *terms = lanes.terms + layout.first[k] * L;
    double *slopes = layout.slopes[k];
    if (used < L) {
        for (uint32_t m = 0; m < rows; ++m) add_row(terms + m * L, slopes + static_cast<uint64_t>(m) * c, x, c, used);
        return;
    }
    uint32_t m = 0;
    for (; m + 8 <= rows; m += 8) add_rows<L, 8>(terms + m * L, slopes + static_cast<uint64_t>(m) * c, x, c, error);
    if (m + 4 <= rows) {
        add_rows<L, 4>(terms + m * L, slopes + static_cast<uint64_t>(m) * c, x, c, error);
        m += 4;
    }
    const double *e = terms + m * L;
    double *s = slopes + static_cast<uint64_t>(m) * c;
    switch (rows - m) {
        case 3: add_rows<L, 3>(e, s, x, c, error); break;
        case 2: add_rows<L, 2>(e, s, x, c, error); break;
        case 1: add_rows<L, 1>(e, s, x, c, error); break;
        default: break;
    }
}

// Every slope of layer k gets the products of its pairs, one pair after the
// other, four vectors of rows at a time, then the one to three left.
template <uint32_t L>
PELK_ALWAYS_INLINE void slopes_of_layers(const Layout &layout, const Columns &columns, const Lanes &lanes,
                                         const double *const *inputs, uint32_t total, uint32_t used,
                                         ErrorSum &error) {
    for (uint32_t k = 1; k < layout.layer_count; ++k) {
        if (columns.in_rows[k]) {
            slopes_in_rows<L>(layout, k, lanes, inputs, total, used, error);
            continue;
        }
        const uint32_t c = layout.size[k - 1];
        const uint32_t stride = columns.rows[k];
        const double *x = lanes.values + layout.first[k - 1] * L;
        const uint32_t vectors = stride / L;
        uint32_t v = 0;
        for (; v + 4 <= vectors; v += 4)
            slopes_of_rows<L, 4>(columns.terms[k] + v * L, columns.slopes[k] + v * L, stride, x, c, used, error);
        const double *e = columns.terms[k] + v * L;
        double *s = columns.slopes[k] + v * L;
        switch (vectors - v) {
            case 3: slopes_of_rows<L, 3>(e, s, stride, x, c, used, error); break;
            case 2: slopes_of_rows<L, 2>(e, s, stride, x, c, used, error); break;
            case 1: slopes_of_rows<L, 1>(e, s, stride, x, c, used, error); break;
            default: break;
        }
    }
}

// The tiles of a block's slopes that take additions of the error sum (at
// least one, so that the additions per tile are a number).
template <uint32_t L>
uint32_t tile_count(const Layout &layout, const Columns &columns) {
    uint32_t tiles = 0;
    for (uint32_t k = 1; k < layout.layer_count; ++k) {
        if (columns.in_rows[k]) {
            const uint32_t rows = layout.size[k] - 1, sources = layout.size[k - 1] - 1;
            tiles += (rows / 8 + (rows % 8) / 4 + (rows % 4 != 0)) * (sources / L);
            continue;
        }
        const uint32_t vectors = columns.rows[k] / L, sources = layout.size[k - 1] - 1;
        const uint32_t groups = vectors / 4, rest = vectors % 4;
        tiles += groups * (sources / kTileSources<L, 4>);
        if (rest == 3) tiles += sources / kTileSources<L, 3>;
        if (rest == 2) tiles += sources / kTileSources<L, 2>;
        if (rest == 1) tiles += sources / kTileSources<L, 1>;
    }
    return tiles == 0 ? 1 : tiles;
}

// A full block takes the tiles with its pairs unrolled, the last one the
// pairs it has.
template <uint32_t L>
PELK_ALWAYS_INLINE void add_slopes(const Layout &layout, const Columns &columns, const Lanes &lanes,
                                   const double *const *inputs, uint32_t total, uint32_t used, ErrorSum &error) {
    if (used == L)
        slopes_of_layers<L>(layout, columns, lanes, inputs, total, L, error);
    else
        slopes_of_layers<L>(layout, columns, lanes, inputs, total, used, error);
}

// L rows of `count` values (one per pair) into lanes: lanes[i][p] =
// rows[p][i]. Four by four through the vector registers, each four pairs
// into their quarter or half of the lanes.
template <uint32_t L>
PELK_ALWAYS_INLINE void transpose(const double *const *rows, uint32_t count, double *lanes) {
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        for (uint32_t g = 0; g < L; g += 4) {
            const f64x4 r0 = PELK_LOAD_F64X4(rows[g] + i);
            const f64x4 r1 = PELK_LOAD_F64X4(rows[g + 1] + i);
            const f64x4 r2 = PELK_LOAD_F64X4(rows[g + 2] + i);
            const f64x4 r3 = PELK_LOAD_F64X4(rows[g + 3] + i);
            const f64x4 a = __builtin_shufflevector(r0, r1, 0, 4, 2, 6);
            const f64x4 b = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
            const f64x4 c = __builtin_shufflevector(r2, r3, 0, 4, 2, 6);
            const f64x4 d = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
            double *out = lanes + i * L + g;
            PELK_STORE(out, __builtin_shufflevector(a, c, 0, 1, 4, 5));
            PELK_STORE(out + L, __builtin_shufflevector(b, d, 0, 1, 4, 5));
            PELK_STORE(out + 2 * L, __builtin_shufflevector(a, c, 2, 3, 6, 7));
            PELK_STORE(out + 3 * L, __builtin_shufflevector(b, d, 2, 3, 6, 7));
        }
    }
    for (; i < count; ++i)
        for (uint32_t p = 0; p < L; ++p) lanes[i * L + p] = rows[p][i];
}

// The reverse: rows[p][i] = lanes[i][p].
template <uint32_t L>
PELK_ALWAYS_INLINE void untranspose(const double *lanes, uint32_t count, double *const *rows) {
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        for (uint32_t g = 0; g < L; g += 4) {
            const double *in = lanes + i * L + g;
            const f64x4 l0 = PELK_LOAD_F64X4(in);
            const f64x4 l1 = PELK_LOAD_F64X4(in + L);
            const f64x4 l2 = PELK_LOAD_F64X4(in + 2 * L);
            const f64x4 l3 = PELK_LOAD_F64X4(in + 3 * L);
            const f64x4 a = __builtin_shufflevector(l0, l1, 0, 4, 2, 6);
            const f64x4 b = __builtin_shufflevector(l0, l1, 1, 5, 3, 7);
            const f64x4 c = __builtin_shufflevector(l2, l3, 0, 4, 2, 6);
            const f64x4 d = __builtin_shufflevector(l2, l3, 1, 5, 3, 7);
            PELK_STORE(rows[g] + i, __builtin_shufflevector(a, c, 0, 1, 4, 5));
            PELK_STORE(rows[g + 1] + i, __builtin_shufflevector(b, d, 0, 1, 4, 5));
            PELK_STORE(rows[g + 2] + i, __builtin_shufflevector(a, c, 2, 3, 6, 7));
            PELK_STORE(rows[g + 3] + i, __builtin_shufflevector(b, d, 2, 3, 6, 7));
        }
    }
    for (; i < count; ++i)
        for (uint32_t p = 0; p < L; ++p) rows[p][i] = lanes[i * L + p];
}

// The output error step of every used lane: the output terms are set as
// compute_output_error sets them, the cross-entropy joins its sum in pair
// order, and the squared differences are left for the error sum, [output]
// [lane] as the values lie. Spare lanes get zero terms. `squares` first takes
// the desired outputs in the same order; each output's squared differences
// then take the place of its desired values.
template <uint32_t L>
PELK_ALWAYS_INLINE void block_output_terms(pelk_network *net, const Layout &layout, const pelk_train_data *data,
                                           uint32_t begin, uint32_t used, const double *values, double *terms,
                                           double *squares) {
    const pelk::training::OutputRule rule = pelk::training::output_rule(net);
    const uint32_t first = layout.first[layout.layer_count - 1];
    const uint32_t outputs = net->num_output;
    net->mse_count += used;
    if (!rule.cross_entropy && !rule.tanh_error) {
        // The plain difference times the derivative: every lane at once.
        const double *desired[L];
        for (uint32_t p = 0; p < L; ++p) desired[p] = data->outputs[begin + (p < used ? p : 0)];
        transpose<L>(desired, outputs, squares);
        const Lane<L> zero = splat<Lane<L>>(0.0);
        Lane<L> spare = zero;
        for (uint32_t p = used; p < L; ++p) spare[p] = 1.0;
        for (uint32_t i = 0; i < outputs; ++i) {
            const Lane<L> y = lane(L, values, first + i);
            const Lane<L> difference = pelk::training::output_difference(rule.halved, lane(L, squares, i), y);
            PELK_STORE(squares + i * L, difference * difference);
            const Lane<L> term =
                pelk::training::activation_derivative<Lane<L>>(rule.function, rule.steepness, y) * difference;
            PELK_STORE(terms + (first + i) * L, spare != zero ? zero : term);
        }
        return;
    }
    double &cross_entropy_sum = pelk::network::extras_of(net).cross_entropy_sum;
    double cross_entropy = cross_entropy_sum;
    for (uint32_t p = 0; p < L; ++p) {
        const pelk_value *desired = data->outputs[begin + (p < used ? p : 0)];
        for (uint32_t i = 0; i < outputs; ++i) {
            double &term = terms[(first + i) * L + p];
            if (p >= used) {
                term = 0.0;
                continue;
            }
            term = pelk::training::output_term_apart(rule, desired[i], values[(first + i) * L + p],
                                                     &squares[i * L + p], &cross_entropy);
        }
    }
    cross_entropy_sum = cross_entropy;
}

// The network as pair p of the last block leaves it: every neuron the pass
// writes (not the output layer's unused bias), the outputs, every error term.
void leave_last_pair(pelk_network *net, const Layout &layout, const Lanes &lanes, uint32_t lane_count, uint32_t p) {
    pelk_neuron *block = net->layer_begin->neuron_begin;
    const uint32_t last = layout.layer_count - 1;
    for (uint32_t n = 0; n < layout.first[last] + layout.size[last] - 1; ++n)
        block[n].value = lanes.values[n * lane_count + p];
    for (uint32_t i = 0; i < net->num_output; ++i)
        net->outputs[i] = lanes.values[(layout.first[last] + i) * lane_count + p];
    for (uint32_t n = 0; n < net->total_neurons; ++n) net->error_terms[n] = 0.0;
    for (uint32_t k = 1; k < layout.layer_count; ++k) {
        const uint32_t count = k == last ? layout.size[k] - 1 : layout.size[k];
        for (uint32_t n = layout.first[k]; n < layout.first[k] + count; ++n)
            net->error_terms[n] = lanes.terms[n * lane_count + p];
    }
}

// The inputs of the pairs start .. start + L - 1, where they are: spare
// lanes repeat the block's first pair and are left out of everything the
// pairs share.
template <uint32_t L>
PELK_ALWAYS_INLINE void find_inputs(const pelk_train_data *data, uint32_t start, uint32_t used, const double **in) {
    for (uint32_t p = 0; p < L; ++p) in[p] = data->inputs[start + (p < used ? p : 0)];
}

// The inputs into the input layer's lanes, with the bias.
template <uint32_t L>
PELK_ALWAYS_INLINE void load_inputs(const double *const *in, uint32_t inputs, double *values) {
    transpose<L>(in, inputs, values);
    for (uint32_t p = 0; p < L; ++p) values[inputs * L + p] = 1.0;
}

// Each layer's terms pair after pair, for the slopes.
template <uint32_t L>
PELK_ALWAYS_INLINE void terms_by_pair(const Layout &layout, const Columns &columns, const Lanes &lanes,
                                      uint32_t total) {
    for (uint32_t k = 1; k < layout.layer_count; ++k) {
        if (columns.in_rows[k]) {
            // The slopes in rows read the terms as they are, and the values
            // of the layer below pair after pair.
            if (k == 1) continue;
            double *out[L];
            for (uint32_t p = 0; p < L; ++p) out[p] = lanes.by_pair + p * total + layout.first[k - 1];
            untranspose<L>(lanes.values + layout.first[k - 1] * L, layout.size[k - 1] - 1, out);
            continue;
        }
        double *out[L];
        for (uint32_t p = 0; p < L; ++p) out[p] = columns.terms[k] + p * columns.rows[k];
        untranspose<L>(lanes.terms + layout.first[k] * L, layout.size[k] - 1, out);
    }
}

// The pairs begin .. num_data - 1 in blocks of L. `space` holds the lanes of
// the widest block.
template <uint32_t L>
PELK_ALWAYS_INLINE void run_blocks(pelk_network *net, const pelk_train_data *data, uint32_t begin,
                                   const Layout &layout, double *space, double *columns_space) {
    const ActivationSetting hidden = pelk::execution::hidden_activation_setting(net);
    const ActivationSetting output = pelk::execution::output_activation_setting(net);
    const uint32_t total = net->total_neurons;
    const Lanes lanes = lanes_in<L>(space, total, net->num_output);
    // Spare lanes of the cross-entropy's squares are turned with the rest.
    for (uint32_t n = 0; n < L * net->num_output; ++n) lanes.squares[n] = 0.0;
    const Columns columns = columns_in<L>(layout, columns_space);
    const uint32_t tiles = tile_count<L>(layout, columns);
    uint32_t used = 0;
    for (uint32_t start = begin; start < data->num_data; start += L) {
        used = data->num_data - start < L ? data->num_data - start : L;
        const double *inputs[L];
        find_inputs<L>(data, start, used, inputs);
        // The next block's inputs, on their way into the cache while this one runs.
        if (start + 2 * L <= data->num_data)
            for (uint32_t p = 0; p < L; ++p)
                for (uint32_t i = 0; i < net->num_input; i += 8) __builtin_prefetch(data->inputs[start + L + p] + i);
        load_inputs<L>(inputs, net->num_input, lanes.values);
        forward<L>(net, layout, hidden, output, lanes.values);
        block_output_terms<L>(net, layout, data, start, used, lanes.values, lanes.terms, lanes.squares);
        double *by_pair[L];
        for (uint32_t p = 0; p < L; ++p) by_pair[p] = lanes.squares_by_pair + p * net->num_output;
        untranspose<L>(lanes.squares, net->num_output, by_pair);
        ErrorSum error = {lanes.squares_by_pair, used * net->num_output, (used * net->num_output + tiles - 1) / tiles,
                          net->mse_sum};
        propagate<L>(net, layout, lanes.values, lanes.terms);
        terms_by_pair<L>(layout, columns, lanes, total);
        add_slopes<L>(layout, columns, lanes, inputs, total, used, error);
        error.add_rest();
        net->mse_sum = error.sum;
    }
    columns_out(layout, columns);
    leave_last_pair(net, layout, lanes, L, used - 1);
}

PELK_ALWAYS_INLINE void run_blocks_of_four(pelk_network *net, const pelk_train_data *data, uint32_t begin,
                                           const Layout &layout, double *space, double *columns) {
    run_blocks<4>(net, data, begin, layout, space, columns);
}

PELK_ALWAYS_INLINE void run_blocks_of_eight(pelk_network *net, const pelk_train_data *data, uint32_t begin,
                                            const Layout &layout, double *space, double *columns) {
    run_blocks<kMaxLanes>(net, data, begin, layout, space, columns);
}

#undef lane

}  // namespace

namespace pelk::training {

bool accumulate_pairs_in_blocks(pelk_network *net, const pelk_train_data *data, uint32_t begin) {
    if (begin >= data->num_data) return false;
    Layout layout;
    if (!describe(net, &layout)) return false;

    // The slopes' columns, then the lanes, both on whole vectors: on the
    // stack for smaller networks.
    const uint64_t columns = columns_size(layout);
    const uint64_t needed = columns + lanes_size(net->total_neurons, net->num_output) + kMaxLanes;
    alignas(64) double stack[kStackDoubles];
    void *block = needed <= kStackDoubles ? nullptr : allocate(needed * sizeof(double));
    if (needed > kStackDoubles && block == nullptr) return false;
    double *space = block == nullptr ? stack : static_cast<double *>(block);
    space += (64 - reinterpret_cast<uintptr_t>(space) % 64) % 64 / sizeof(double);

    Dispatch<run_blocks_of_four, run_blocks_of_eight>::run(net, data, begin, layout, space + columns, space);

    release(block);
    return true;
}

}  // namespace pelk::training
