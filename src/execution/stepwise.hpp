// The stepwise sigmoids: table walk and interpolation, shared by the
// activation step and the forward pass's layer kernels so that both give the
// same value to the bit.
#pragma once

#include <cstdint>
#include <type_traits>

#include "common/simd.hpp"
#include "common/value.hpp"
#include "execution/activation.hpp"

namespace pelk::execution {

// Linear interpolation inside segment [x0, x1). In fixed point the product
// of the result step and the distance is formed wide: with 15 fraction bits
// and a gentle steepness it passes 2^31, and a wrapped product would send the
// neuron to an arbitrary value. It is formed in 64 bits wherever it fits
// there, else in 128; either way the quotient is the exact one, truncated.
// The segment is entered only with x0 <= sum < x1, so the spacing is
// positive and the quotient lies between 0 and y1 - y0.
// Written for either kind of value (int32_t: fixed point, double: floating),
// so that a floating program can run the fixed-point form with the very
// arithmetic of the fixed-point library.
template <typename Value>
inline Value stepwise_interpolate(Value y0, Value y1, Value x0, Value x1, Value sum) {
    if constexpr (std::is_same_v<Value, int32_t>) {
        const int64_t step = static_cast<int64_t>(y1) - y0;
        const int64_t distance = static_cast<int64_t>(sum) - x0;
        const int64_t spacing = static_cast<int64_t>(x1) - x0;
        if (spacing <= 0) return y0;
        int64_t product;
        if (!__builtin_mul_overflow(step, distance, &product)) {
            if (product >= 0 && product < (int64_t{1} << 53)) {
                // The quotient through a double division, which the
                // processor pipelines, then set right by its remainder: the
                // rounded quotient is within one of the true one.
                int64_t q = static_cast<int64_t>(static_cast<double>(product) / static_cast<double>(spacing));
                const int64_t r = product - q * spacing;
                if (r < 0)
                    --q;
                else if (r >= spacing)
                    ++q;
                return static_cast<Value>(q + y0);
            }
            return static_cast<Value>(product / spacing + y0);
        }
        const __int128 wide = static_cast<__int128>(step) * distance;
        return static_cast<Value>(static_cast<int64_t>(wide / spacing) + y0);
    } else {
        return ((y1 - y0) * (sum - x0)) / (x1 - x0) + y0;
    }
}

// The stepwise evaluation. Every test asks "sum < bound", so a NaN sum falls
// through to the upper limit, and a segment is entered only with
// x_k <= sum < x_(k+1). x holds the six breakpoints, y their results.
template <typename Value>
inline Value stepwise_table_value(const Value *x, const Value *y, Value lower, Value upper, Value sum) {
    int k;
    if (sum < x[4]) {
        if (sum < x[2]) {
            if (sum < x[1]) {
                if (sum < x[0]) return lower;
                k = 0;
            } else {
                k = 1;
            }
        } else {
            k = sum < x[3] ? 2 : 3;
        }
    } else {
        if (!(sum < x[5])) return upper;
        k = 4;
    }
    return stepwise_interpolate<Value>(y[k], y[k + 1], x[k], x[k + 1], sum);
}

// The fixed-point evaluation of several sums side by side, one lane each,
// with the value stepwise_table_value<int32_t> gives every lane. F is a
// vector of doubles. Every int32 and every difference of two is a double
// exactly, so each segment's start, step and spacing are the integer ones.
// The walk of the scalar form compares the sums as integers and picks each
// lane's place once, as an index into tables of eight entries (0: below the
// table, 1 to 5: its segments, 6: above it); every figure of the
// interpolation is then one variable permutation of its table. A lane
// below or above the table takes a segment of step 0 and spacing 1,
// starting at 0: it interpolates to the limit. A lane in a segment has a
// distance of 0 or more from its start, so its product has the sign of the
// step: the tables hold the step without its sign and the sign apart, and
// the quotient takes the sign at the end (the scalar division truncates
// toward zero). While the product stays below 2^50 it is exact, and so is
// the quotient: the product times the rounded reciprocal of the spacing
// lies within a quarter of the true quotient, so its nearest integer is the
// truncated quotient or one above it, and one exact remainder sets it
// right. `magnitude` gets every lane's product; a lane where it reaches
// kStepwiseLanesLimit must be taken again through the scalar walk. (Every
// mask is used straight in a selection: kept as a vector of its own, some
// compilers take it apart lane by lane.)
inline constexpr double kStepwiseLanesLimit = 0x1p50;

// The eight entries of every table, in doubles, aligned so that each
// instruction set loads its vectors of them straight. They depend on the
// stepwise table only, so a table's entries are built once and kept
// (stepwise_cache.hpp) while the same table is evaluated again.
struct StepwiseEntries {
    alignas(64) double start[8];
    // The step without its sign; `sign` is 0.0 or -0.0 after it.
    alignas(64) double step[8];
    alignas(64) double sign[8];
    alignas(64) double spacing[8];
    alignas(64) double reciprocal[8];
    alignas(64) double base[8];
    // Whether no lane can reach kStepwiseLanesLimit. A lane in a segment
    // has 0 <= distance < spacing, so its product is below step times
    // spacing; one below the table or above it has a product of 0. When
    // every segment's step times spacing stays within the limit, the test
    // of each vector's products is known beforehand to pass.
    bool within_limit;
};

inline void build_stepwise_entries(const int32_t *x, const int32_t *y, int32_t lower, int32_t upper,
                                   StepwiseEntries &e) {
    for (uint32_t i = 0; i < 8; ++i) {
        e.start[i] = e.step[i] = e.sign[i] = e.base[i] = 0.0;
        e.spacing[i] = e.reciprocal[i] = 1.0;
    }
    e.base[0] = static_cast<double>(lower);
    e.base[6] = static_cast<double>(upper);
    e.within_limit = true;
    for (int k = 0; k < 5; ++k) {
        // A segment of no width is never entered; its spacing only has to
        // stay finite.
        const double width = static_cast<double>(x[k + 1]) - static_cast<double>(x[k]);
        e.start[k + 1] = static_cast<double>(x[k]);
        const double step = static_cast<double>(y[k + 1]) - static_cast<double>(y[k]);
        e.step[k + 1] = step < 0.0 ? -step : step;
        e.sign[k + 1] = step < 0.0 ? -0.0 : 0.0;
        e.spacing[k + 1] = width > 0.0 ? width : 1.0;
        e.reciprocal[k + 1] = width > 0.0 ? 1.0 / width : 1.0;
        e.base[k + 1] = static_cast<double>(y[k]);
        // Integers below 2^53 are doubles exactly, so the product is exact
        // wherever it decides the comparison.
        if (width > 0.0 && !(e.step[k + 1] * width <= kStepwiseLanesLimit)) e.within_limit = false;
    }
}

typedef int32_t StepwiseSums4 __attribute__((vector_size(16)));
typedef int32_t StepwiseSums8 __attribute__((vector_size(32)));
typedef int32_t StepwiseSums16 __attribute__((vector_size(64)));

template <typename F>
struct StepwiseLanes {
    static constexpr uint32_t kLanes = sizeof(F) / sizeof(double);
    // The eight entries of a table in one vector of eight lanes, or in two
    // of four.
    static constexpr uint32_t kParts = 8 / kLanes;
    // The sums as they come, one int32 lane each.
    using Sums = std::conditional_t<kLanes == 8, StepwiseSums8, StepwiseSums4>;
    // A lane's entry, as wide as a double.
    using Index = decltype(F{} < F{});
    // What the walk compares with the breakpoints, as integers: with eight
    // lanes the sums widened to the doubles' lanes, so that the entries
    // need no widening; with four the int32 sums, in vectors half as wide as
    // the doubles. Every int32 is a double exactly, so the order is the same.
    using Walk = std::conditional_t<kLanes == 8, Index, Sums>;
    Walk x[6];
    F start[kParts], step[kParts], sign[kParts], spacing[kParts], reciprocal[kParts], base[kParts];
};

template <typename F>
PELK_ALWAYS_INLINE void load_table(F *parts, const double (&entries)[8]) {
    constexpr uint32_t kLanes = sizeof(F) / sizeof(double);
    for (uint32_t p = 0; p < 8 / kLanes; ++p) parts[p] = PELK_LOAD(F, entries + p * kLanes);
}

template <typename F>
PELK_ALWAYS_INLINE StepwiseLanes<F> stepwise_lanes(const int32_t *x, const StepwiseEntries &entries) {
    StepwiseLanes<F> t;
    for (int i = 0; i < 6; ++i) t.x[i] = typename StepwiseLanes<F>::Walk{} + x[i];
    load_table(t.start, entries.start);
    load_table(t.step, entries.step);
    load_table(t.sign, entries.sign);
    load_table(t.spacing, entries.spacing);
    load_table(t.reciprocal, entries.reciprocal);
    load_table(t.base, entries.base);
    return t;
}

// Each lane's entry by the walk of the scalar form (sum < x4, then x2, x1,
// x0 or x3; else x5): 0 for a sum under the table, 1 to 5 for its segments,
// 6 for a sum over it.
template <typename F, typename Index = decltype(F{} < F{})>
PELK_ALWAYS_INLINE Index stepwise_entry(const F *x, F sum) {
    const Index e = {};
    return sum < x[4] ? (sum < x[2] ? (sum < x[1] ? (sum < x[0] ? e : e + 1) : e + 2) : (sum < x[3] ? e + 3 : e + 4))
                      : (sum < x[5] ? e + 5 : e + 6);
}

// Each lane's figure from an eight-entry table held in kParts vectors: one
// permute with GCC; lane by lane where the compiler has no permute by a
// vector of indices (clang, which builds the fuzz targets).
template <typename F, typename Index>
PELK_ALWAYS_INLINE F table_entry(const F *parts, Index entry) {
#if defined(__clang__)
    constexpr uint32_t kLanes = sizeof(F) / sizeof(double);
    F value = {};
    for (uint32_t l = 0; l < kLanes; ++l) {
        const auto e = static_cast<uint32_t>(entry[l]);
        value[l] = parts[e / kLanes][e % kLanes];
    }
    return value;
#else
    if constexpr (StepwiseLanes<F>::kParts == 1)
        return __builtin_shuffle(parts[0], entry);
    else
        return __builtin_shuffle(parts[0], parts[1], entry);
#endif
}

// Each int32 sum widened to a lane of 64 bits: the sum in both halves, then
// shifted down with its sign (two instructions, where the compiler's
// widening conversion takes four).
PELK_ALWAYS_INLINE auto widened_sums(StepwiseSums8 sums) {
    typedef int64_t Wide __attribute__((vector_size(64)));
    const StepwiseSums16 twice = __builtin_shufflevector(sums, sums, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
    return __builtin_bit_cast(Wide, twice) >> 32;
}

// kN vectors of lanes at once, each step taken for all of them before the
// next, so that the processor works on several chains of dependent steps
// side by side. kChecked false: the table's entries have shown that no
// product reaches kStepwiseLanesLimit (StepwiseEntries::within_limit), and
// `magnitude` is left as it is.
template <typename F, bool kChecked, uint32_t kN>
PELK_ALWAYS_INLINE void stepwise_fixed_lanes(const StepwiseLanes<F> &t, const typename StepwiseLanes<F>::Sums *sums,
                                             F *out, F *magnitude) {
    using Index = typename StepwiseLanes<F>::Index;
    const F zero = {};
    F sum[kN], product[kN], rounded[kN];
    Index entry[kN];
#pragma GCC unroll 4
    for (uint32_t n = 0; n < kN; ++n) {
        if constexpr (StepwiseLanes<F>::kLanes == 8) {
            const Index wide = __builtin_convertvector(widened_sums(sums[n]), Index);
            sum[n] = __builtin_convertvector(wide, F);
            entry[n] = stepwise_entry(t.x, wide);
        } else {
            sum[n] = __builtin_convertvector(sums[n], F);
            entry[n] = __builtin_convertvector(stepwise_entry(t.x, sums[n]), Index);
        }
    }
#pragma GCC unroll 4
    for (uint32_t n = 0; n < kN; ++n) {
        product[n] = table_entry(t.step, entry[n]) * (sum[n] - table_entry(t.start, entry[n]));
        if constexpr (kChecked) {
            magnitude[n] = product[n];
            product[n] = product[n] < zero + kStepwiseLanesLimit ? product[n] : zero;
        }
    }
#pragma GCC unroll 4
    for (uint32_t n = 0; n < kN; ++n)
        rounded[n] = ((product[n] * table_entry(t.reciprocal, entry[n])) + 0x1p52) - 0x1p52;
#pragma GCC unroll 4
    for (uint32_t n = 0; n < kN; ++n) {
        const F quotient =
            product[n] - rounded[n] * table_entry(t.spacing, entry[n]) < zero ? rounded[n] - 1.0 : rounded[n];
        const Index sign = __builtin_bit_cast(Index, table_entry(t.sign, entry[n]));
        out[n] = __builtin_bit_cast(F, __builtin_bit_cast(Index, quotient) ^ sign) + table_entry(t.base, entry[n]);
    }
}

// The same in the configuration's own values, from a layer's table or from
// the breakpoints and results of a layer's setting.
inline pelk_value stepwise_value(const pelk_value *x, const pelk_value *y, pelk_value lower, pelk_value upper,
                                 pelk_value sum) {
    return stepwise_table_value<pelk_value>(x, y, lower, upper, sum);
}

inline pelk_value stepwise_value(const ActivationSetting &setting, pelk_value lower, pelk_value upper, pelk_value sum) {
    return stepwise_table_value<pelk_value>(setting.values, setting.results, lower, upper, sum);
}

}  // namespace pelk::execution
