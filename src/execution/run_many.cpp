// Many inputs through one network with the pairs side by side: each vector
// lane holds one pair, so each lane computes exactly what pelk_run computes
// for its pair, term after term in the plain pass's order (sum_order.hpp),
// and the activation step is the one the pass takes. Nothing is shared
// between the lanes, so the outputs are pelk_run's to the bit whatever the
// instruction set.
//
// The lanes work in memory of their own and never touch the network: the
// last pair of every run goes through pelk_run itself, which leaves the
// network exactly as a loop of pelk_run calls would. Only fully connected
// layered networks in their standard layout, with functions this
// configuration evaluates (and, in fixed point, inputs that need no range
// warning), take the lanes; every other run is that loop.

#include "execution/run_many.hpp"

#include <cstdint>
#include <cstring>

#include "common/allocation.hpp"
#include "common/error_reporting.hpp"
#include "common/layout.hpp"
#include "common/simd.hpp"
#include "common/value.hpp"
#include "execution/activation.hpp"
#include "execution/activation_table.hpp"
#include "execution/sum_order.hpp"

namespace {

using pelk::execution::ActivationSetting;
using pelk::execution::InputRows;

// Pairs per block: floating point, up to eight vectors of eight doubles (a
// block's lanes are 8 * ceil(pairs / 8) wide); fixed point, one 512-bit
// vector.
constexpr uint32_t kFloatingLanes = 64;
constexpr uint32_t kFixedLanes = 16;
constexpr uint32_t kLanes = pelk::kFixed ? kFixedLanes : kFloatingLanes;

// The lanes a block of n pairs takes: whole vectors of eight in floating
// point, always sixteen in fixed point (one 512-bit vector, or two of 256).
constexpr uint32_t lanes_for(uint32_t n) { return pelk::kFixed ? kFixedLanes : (n + 7) / 8 * 8; }
// Rows of a fixed-point layer computed together, sharing the loads of the
// source lanes.
constexpr uint32_t kRows = 4;
constexpr uint32_t kWidestFixedLanes = 256;

using Layout = pelk::LayerRows;

bool describe(const pelk_network *net, Layout *layout) {
    if (!(net->connection_rate >= 1.0f) || net->shortcut_connections != 0) return false;
    const uint32_t layers = pelk::num_layers(net);
    if (!pelk::execution::runs_in(net->activation_function_output, pelk::kFixed)) return false;
    if (layers > 2 && !pelk::execution::runs_in(net->activation_function_hidden, pelk::kFixed)) return false;
    // The lanes hold one neuron of a block of pairs: a function of the whole
    // layer (softmax) would mix the pairs. Such networks take the loop.
    if (pelk::execution::activation_facts(net->activation_function_output).whole_layer) return false;
    if (layers > 2 && pelk::execution::activation_facts(net->activation_function_hidden).whole_layer) return false;
    if (!pelk::describe_layer_rows(net, layout)) return false;
    // Fixed point: with AVX-512, pelk_run reads the packed copy of the
    // weights, one aligned vector of sixteen rows per term, and beats the
    // lanes (measured on Zen 5, per pair: 64 inputs, 128 and 10 neurons,
    // 330 ns through pelk_run against 393 through the lanes). Otherwise
    // wide layers run faster through pelk_run, except with AVX2 (784
    // inputs, 300 and 10 neurons, before the packed copy: AVX2 9.1 us
    // through pelk_run against 7.9 through the lanes; the baseline set 35
    // against 166).
    if (pelk::kFixed) {
        const pelk::InstructionSet set = pelk::active_instruction_set();
        if (set == pelk::InstructionSet::avx512) return false;
        if (set != pelk::InstructionSet::avx2)
            for (uint32_t k = 0; k + 1 < layers; ++k)
                if (layout->size[k] > kWidestFixedLanes) return false;
    }
    return true;
}

// Fixed point: true if some input would make pelk_run print its range
// warning; such runs take the loop, which prints them in order.
bool needs_warning(const pelk_network *net, const InputRows &inputs, uint32_t count) {
    if constexpr (pelk::kFixed) {
        const int64_t m = pelk::multiplier_of(net);
        for (uint32_t p = 0; p < count; ++p) {
            const pelk_value *x = inputs.at(p);
            for (uint32_t i = 0; i < net->num_input; ++i)
                if (x[i] > m || x[i] < -m) return true;
        }
    }
    (void)net;
    (void)inputs;
    (void)count;
    return false;
}

// The sums of R neurons (rows m .. m + R - 1, the last row standing in for
// those past `rows`) over eight lanes: source and sums point at the first
// lane, a neuron's lanes lie `lanes` apart. Each loaded vector of source
// values serves R products, and each weight is read as the broadcast
// operand of its one product: a broadcast of its own into a register,
// shared by several products, would take a slot of the floating-point
// pipes (measured on Zen 4: four of them cost as much as two products and
// two sums).
template <typename Vector, uint32_t R>
PELK_ALWAYS_INLINE void floating_tile(const double *weights, uint32_t c, uint32_t rows, uint32_t m,
                                      const double *source, uint32_t lanes, double *sums) {
    const uint32_t q = pelk::execution::leading_terms(c);
    const double *w[R];
    for (uint32_t r = 0; r < R; ++r) w[r] = weights + static_cast<uint64_t>(m + r < rows ? m + r : rows - 1) * c;
    Vector a[R];
#pragma GCC unroll 16
    for (uint32_t r = 0; r < R; ++r) a[r] = Vector{};
    for (uint32_t j = q; j > 0; --j) {
        const Vector x = PELK_LOAD(Vector, source + static_cast<uint64_t>(j - 1) * lanes);
#pragma GCC unroll 16
        for (uint32_t r = 0; r < R; ++r) a[r] = a[r] + w[r][j - 1] * x;
    }
    const double *s = source + static_cast<uint64_t>(q) * lanes;
    for (uint32_t i = q; i < c; i += 4, s += 4 * static_cast<uint64_t>(lanes)) {
        const Vector x0 = PELK_LOAD(Vector, s);
        const Vector x1 = PELK_LOAD(Vector, s + lanes);
        const Vector x2 = PELK_LOAD(Vector, s + 2 * static_cast<uint64_t>(lanes));
        const Vector x3 = PELK_LOAD(Vector, s + 3 * static_cast<uint64_t>(lanes));
#pragma GCC unroll 16
        for (uint32_t r = 0; r < R; ++r) a[r] = a[r] + pelk::execution::group_of_four(w[r] + i, x0, x1, x2, x3);
    }
    for (uint32_t r = 0; r < R && m + r < rows; ++r) PELK_STORE(sums + static_cast<uint64_t>(m + r) * lanes, a[r]);
}

// The sums of a layer over a block of `lanes` lanes (a multiple of eight),
// R rows at a time: a tile's rows go over every vector of the block while
// their weights are still in the nearer caches, so the weights come from
// memory once per block. Rows past the last multiple of R take tiles of
// four.
template <typename Vector, uint32_t R>
PELK_ALWAYS_INLINE void floating_rows(const double *weights, uint32_t c, uint32_t rows, const double *source,
                                      uint32_t lanes, double *sums) {
    constexpr uint32_t kWidth = sizeof(Vector) / sizeof(double);
    uint32_t m = 0;
    for (; m + R <= rows; m += R)
        for (uint32_t l = 0; l < lanes; l += kWidth)
            floating_tile<Vector, R>(weights, c, rows, m, source + l, lanes, sums + l);
    for (; m < rows; m += 4)
        for (uint32_t l = 0; l < lanes; l += kWidth)
            floating_tile<Vector, 4>(weights, c, rows, m, source + l, lanes, sums + l);
}

// 512-bit registers, 32 of them: sixteen sums of eight lanes, four source
// vectors and room for the products and groups in flight.
PELK_ALWAYS_INLINE void floating_layer_wide(const double *weights, uint32_t c, uint32_t rows, const double *source,
                                            uint32_t lanes, double *sums) {
    floating_rows<pelk::f64x8, 16>(weights, c, rows, source, lanes, sums);
}

// Sixteen 256-bit registers (or fewer, narrower ones): sums of four lanes,
// six rows.
PELK_ALWAYS_INLINE void floating_layer(const double *weights, uint32_t c, uint32_t rows, const double *source,
                                       uint32_t lanes, double *sums) {
    floating_rows<pelk::f64x4, 6>(weights, c, rows, source, lanes, sums);
}

// A vector of V with every lane w. Through a one-lane vector: the compiler
// then emits one broadcast, where it builds a list of equal elements lane by
// lane.
template <typename V>
PELK_ALWAYS_INLINE V broadcast(int32_t w) {
    typedef uint32_t u32x1 __attribute__((vector_size(4)));
    const u32x1 one_lane = {static_cast<uint32_t>(w)};
    if constexpr (sizeof(V) == 64)
        return __builtin_shufflevector(one_lane, one_lane, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    else
        return __builtin_shufflevector(one_lane, one_lane, 0, 0, 0, 0, 0, 0, 0, 0);
}

// The fixed-point sums: every product shifted on its own, the sums wrapping,
// so the order of the terms does not matter. A block's sixteen lanes are
// kParts vectors V: one of 512 bits, or two of 256 bits that share each
// broadcast weight (a vector wider than the registers would be taken apart
// through memory).
template <typename V, typename S>
PELK_ALWAYS_INLINE void fixed_rows(const int32_t *weights, uint32_t c, uint32_t rows, const int32_t *source,
                                   uint32_t decimal_point, int32_t *sums) {
    constexpr uint32_t kWidth = sizeof(V) / sizeof(uint32_t);
    constexpr uint32_t kParts = kFixedLanes / kWidth;
    const S shift = S{} + static_cast<int32_t>(decimal_point);
    for (uint32_t m = 0; m < rows; m += kRows) {
        const int32_t *w[kRows];
        for (uint32_t r = 0; r < kRows; ++r)
            w[r] = weights + static_cast<uint64_t>(m + r < rows ? m + r : rows - 1) * c;
        V a[kRows][kParts] = {};
        for (uint32_t j = 0; j < c; ++j) {
            V x[kParts];
            for (uint32_t p = 0; p < kParts; ++p)
                x[p] = PELK_LOAD(V, source + static_cast<uint64_t>(j) * kFixedLanes + p * kWidth);
#pragma GCC unroll 8
            for (uint32_t r = 0; r < kRows; ++r) {
                const V b = broadcast<V>(w[r][j]);
#pragma GCC unroll 2
                for (uint32_t p = 0; p < kParts; ++p) a[r][p] += pelk::fixed_product_bits<S>(b, x[p], shift);
            }
        }
        for (uint32_t r = 0; r < kRows && m + r < rows; ++r)
            for (uint32_t p = 0; p < kParts; ++p) PELK_STORE(sums + (m + r) * kFixedLanes + p * kWidth, a[r][p]);
    }
}

PELK_ALWAYS_INLINE void fixed_layer(const int32_t *weights, uint32_t c, uint32_t rows, const int32_t *source,
                                    uint32_t decimal_point, int32_t *sums) {
    fixed_rows<pelk::u32x8, pelk::i32x8>(weights, c, rows, source, decimal_point, sums);
}

PELK_ALWAYS_INLINE void fixed_layer_wide(const int32_t *weights, uint32_t c, uint32_t rows, const int32_t *source,
                                         uint32_t decimal_point, int32_t *sums) {
    fixed_rows<pelk::u32x16, pelk::i32x16>(weights, c, rows, source, decimal_point, sums);
}

[[maybe_unused]] void layer_sums(const double *weights, uint32_t c, uint32_t rows, const double *source,
                                 uint32_t lanes, uint32_t, double *sums) {
    pelk::Dispatch<floating_layer, floating_layer_wide>::run(weights, c, rows, source, lanes, sums);
}

[[maybe_unused]] void layer_sums(const int32_t *weights, uint32_t c, uint32_t rows, const int32_t *source,
                                 uint32_t, uint32_t decimal_point, int32_t *sums) {
    pelk::Dispatch<fixed_layer, fixed_layer_wide>::run(weights, c, rows, source, decimal_point, sums);
}

// Pairs first .. first + n - 1 (n <= kLanes) through the lanes, `lanes`
// wide (n rounded up to a whole vector, every lane of a neuron next to the
// other); spare lanes repeat the last pair and are not written out.
void run_block(pelk_network *net, const Layout &layout, const ActivationSetting &hidden,
               const ActivationSetting &output, const InputRows &inputs, uint32_t first, uint32_t n,
               pelk_value *values, pelk_value *outputs) {
    const uint32_t decimal_point = pelk::decimal_point_of(net);
    const pelk_value one = pelk::one_of(net);
    const uint32_t lanes = lanes_for(n);
    // Eight pairs at a time, input by input across them: eight streams of
    // reads, each in order, and the stores along the lanes.
    const pelk_value *x[kLanes];
    for (uint32_t l = 0; l < lanes; ++l) x[l] = inputs.at(first + (l < n ? l : n - 1));
    for (uint32_t g = 0; g < lanes; g += 8)
        for (uint32_t i = 0; i < net->num_input; ++i)
            for (uint32_t l = g; l < g + 8; ++l) values[static_cast<uint64_t>(i) * lanes + l] = x[l][i];
    const uint32_t last = layout.layer_count - 1;
    for (uint32_t k = 1; k <= last; ++k) {
        pelk_value *source = values + static_cast<uint64_t>(layout.first[k - 1]) * lanes;
        const uint32_t c = layout.size[k - 1];
        for (uint32_t l = 0; l < lanes; ++l) source[static_cast<uint64_t>(c - 1) * lanes + l] = one;
        const uint32_t rows = layout.size[k] - 1;
        pelk_value *sums = values + static_cast<uint64_t>(layout.first[k]) * lanes;
        layer_sums(layout.weights[k], c, rows, source, lanes, decimal_point, sums);
        // describe() let only functions through that evaluate.
        pelk::execution::activate_values(net, k == last ? output : hidden, sums, rows * lanes);
    }
    const pelk_value *result = values + static_cast<uint64_t>(layout.first[last]) * lanes;
    for (uint32_t l = 0; l < n; ++l)
        for (uint32_t o = 0; o < net->num_output; ++o)
            outputs[static_cast<uint64_t>(first + l) * net->num_output + o] = result[o * lanes + l];
}

void run_one(pelk_network *net, const InputRows &inputs, uint32_t p, pelk_value *outputs) {
    const pelk_value *out = pelk_run(net, inputs.at(p));
    std::memcpy(outputs + static_cast<uint64_t>(p) * net->num_output, out, sizeof(pelk_value) * net->num_output);
}

}  // namespace

namespace pelk::execution {

void run_many(pelk_network *net, const InputRows &inputs, uint32_t count, pelk_value *outputs) {
    if (count == 0) return;
    Layout layout;
    uint32_t p = 0;
    if (count > 1 && describe(net, &layout) && !needs_warning(net, inputs, count - 1)) {
        // Room for the widest block this call runs.
        const uint32_t widest = lanes_for(count - 1 < kLanes ? count - 1 : kLanes);
        pelk_value *values = pelk::allocate_array<pelk_value>(static_cast<std::size_t>(net->total_neurons) * widest);
        if (values != nullptr) {
            const ActivationSetting hidden = hidden_activation_setting(net);
            const ActivationSetting output = output_activation_setting(net);
            for (; p + 1 < count; p += kLanes) {
                const uint32_t n = count - 1 - p < kLanes ? count - 1 - p : kLanes;
                run_block(net, layout, hidden, output, inputs, p, n, values, outputs);
            }
            p = count - 1;
            pelk::release(values);
        }
    }
    for (; p < count; ++p) run_one(net, inputs, p, outputs);
}

}  // namespace pelk::execution

int32_t pelk_run_many(pelk_network *net, const pelk_value *inputs, uint32_t count, pelk_value *outputs) {
    if (net == nullptr) {
        pelk::report_error(nullptr, PELK_E_INVALID_ARGUMENT, "no network");
        return -1;
    }
    if (count == 0) return 0;
    if (inputs == nullptr || outputs == nullptr) {
        pelk::report_error(&net->error, PELK_E_INVALID_ARGUMENT, "no array for the inputs or the outputs");
        return -1;
    }
    pelk::execution::run_many(net, {inputs, nullptr, net->num_input}, count, outputs);
    return 0;
}
