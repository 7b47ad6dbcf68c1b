// The forward pass's fully connected layers with several neurons side by
// side. Lanes run across neurons: each lane keeps one neuron's sum and sees
// its terms in the plain loop's order, so the result is the same to the bit.
// The bodies are compiled for every instruction set through pelk::Dispatch.

#include "execution/dense_kernels.hpp"

#include <cstdint>

#include "common/simd.hpp"
#include "common/value.hpp"

namespace {

using pelk::f64x4;
using pelk::i32x16;
using pelk::u32x16;
using pelk::i32x8;
using pelk::u32x8;
using pelk::execution::Run;

constexpr uint32_t kRowsPerBlock = 4;

// One group of four terms of four neurons, added to their sums. The products
// of each row are formed in one vector and then transposed, so that lane l
// holds row l's terms t_i, t_i+1, t_i+2, t_i+3 in four vectors, added in
// that order.
PELK_ALWAYS_INLINE void add_group(f64x4 &sum, const double *w0, const double *w1, const double *w2, const double *w3,
                           const f64x4 &v) {
    const f64x4 p0 = PELK_LOAD_F64X4(w0) * v;
    const f64x4 p1 = PELK_LOAD_F64X4(w1) * v;
    const f64x4 p2 = PELK_LOAD_F64X4(w2) * v;
    const f64x4 p3 = PELK_LOAD_F64X4(w3) * v;
    const f64x4 a = __builtin_shufflevector(p0, p1, 0, 4, 2, 6);
    const f64x4 b = __builtin_shufflevector(p0, p1, 1, 5, 3, 7);
    const f64x4 c = __builtin_shufflevector(p2, p3, 0, 4, 2, 6);
    const f64x4 d = __builtin_shufflevector(p2, p3, 1, 5, 3, 7);
    const f64x4 t0 = __builtin_shufflevector(a, c, 0, 1, 4, 5);
    const f64x4 t1 = __builtin_shufflevector(b, d, 0, 1, 4, 5);
    const f64x4 t2 = __builtin_shufflevector(a, c, 2, 3, 6, 7);
    const f64x4 t3 = __builtin_shufflevector(b, d, 2, 3, 6, 7);
    sum = sum + (((t0 + t1) + t2) + t3);
}

// The leading terms of a run, one at a time from the highest index down.
PELK_ALWAYS_INLINE void add_leading(f64x4 &sum, const double *w0, const double *w1, const double *w2, const double *w3,
                             const double *x, uint32_t q) {
    for (uint32_t j = q; j > 0; --j) {
        const f64x4 w = {w0[j - 1], w1[j - 1], w2[j - 1], w3[j - 1]};
        sum = sum + w * x[j - 1];
    }
}

// The sums of `kRowsPerBlock` neurons (four or eight), four per vector;
// eight share the loads of the source values.
template <uint32_t kRows>
PELK_ALWAYS_INLINE void floating_block(const double *const *row, const Run<double> *runs, uint32_t run_count,
                                double *out) {
    f64x4 sum0 = {0.0, 0.0, 0.0, 0.0};
    f64x4 sum1 = sum0;
    for (uint32_t r = 0; r < run_count; ++r) {
        const double *x = runs[r].values;
        const uint32_t n = runs[r].length;
        const uint32_t o = runs[r].offset;
        const double *w0 = row[0] + o, *w1 = row[1] + o, *w2 = row[2] + o, *w3 = row[3] + o;
        const double *w4 = row[kRows - 4] + o, *w5 = row[kRows - 3] + o, *w6 = row[kRows - 2] + o,
                     *w7 = row[kRows - 1] + o;
        const uint32_t q = n % 4;
        add_leading(sum0, w0, w1, w2, w3, x, q);
        if (kRows == 8) add_leading(sum1, w4, w5, w6, w7, x, q);
        for (uint32_t i = q; i < n; i += 4) {
            const f64x4 v = PELK_LOAD_F64X4(x + i);
            add_group(sum0, w0 + i, w1 + i, w2 + i, w3 + i, v);
            if (kRows == 8) add_group(sum1, w4 + i, w5 + i, w6 + i, w7 + i, v);
        }
    }
    for (uint32_t l = 0; l < 4; ++l) out[l] = sum0[l];
    if (kRows == 8)
        for (uint32_t l = 0; l < 4; ++l) out[4 + l] = sum1[l];
}

// Four neurons' fixed-point sums. Every product is shifted on its own and the
// sums wrap, so the terms may be added in any order: lanes run along the
// terms, and the lanes are added up at the end.
PELK_ALWAYS_INLINE void fixed_block(const int32_t *const *row, const Run<int32_t> *runs, uint32_t run_count,
                             uint32_t decimal_point, int32_t *out) {
    // A shift by a vector of counts: one cheap instruction per vector, where
    // a shift by a scalar count costs more on some processors.
    const int32_t d = static_cast<int32_t>(decimal_point);
    const i32x8 shift = {d, d, d, d, d, d, d, d};
    u32x8 acc0 = {}, acc1 = {}, acc2 = {}, acc3 = {};
    uint32_t tail[kRowsPerBlock] = {0, 0, 0, 0};
    for (uint32_t r = 0; r < run_count; ++r) {
        const int32_t *x = runs[r].values;
        const uint32_t n = runs[r].length;
        const int32_t *w0 = row[0] + runs[r].offset;
        const int32_t *w1 = row[1] + runs[r].offset;
        const int32_t *w2 = row[2] + runs[r].offset;
        const int32_t *w3 = row[3] + runs[r].offset;
        uint32_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const u32x8 v = PELK_LOAD_U32X8(x + i);
            acc0 += pelk::fixed_product_bits<i32x8>(PELK_LOAD_U32X8(w0 + i), v, shift);
            acc1 += pelk::fixed_product_bits<i32x8>(PELK_LOAD_U32X8(w1 + i), v, shift);
            acc2 += pelk::fixed_product_bits<i32x8>(PELK_LOAD_U32X8(w2 + i), v, shift);
            acc3 += pelk::fixed_product_bits<i32x8>(PELK_LOAD_U32X8(w3 + i), v, shift);
        }
        for (; i < n; ++i) {
            tail[0] += static_cast<uint32_t>(pelk::fixed_multiply(w0[i], x[i], decimal_point));
            tail[1] += static_cast<uint32_t>(pelk::fixed_multiply(w1[i], x[i], decimal_point));
            tail[2] += static_cast<uint32_t>(pelk::fixed_multiply(w2[i], x[i], decimal_point));
            tail[3] += static_cast<uint32_t>(pelk::fixed_multiply(w3[i], x[i], decimal_point));
        }
    }
    // Pairwise folding of the four accumulators into one vector whose lanes
    // l and l + 4 hold row l's partial sums.
    const u32x8 x = __builtin_shufflevector(acc0, acc1, 0, 8, 1, 9, 4, 12, 5, 13) +
                    __builtin_shufflevector(acc0, acc1, 2, 10, 3, 11, 6, 14, 7, 15);
    const u32x8 y = __builtin_shufflevector(acc2, acc3, 0, 8, 1, 9, 4, 12, 5, 13) +
                    __builtin_shufflevector(acc2, acc3, 2, 10, 3, 11, 6, 14, 7, 15);
    const u32x8 z = __builtin_shufflevector(x, y, 0, 1, 8, 9, 4, 5, 12, 13) +
                    __builtin_shufflevector(x, y, 2, 3, 10, 11, 6, 7, 14, 15);
    for (uint32_t l = 0; l < kRowsPerBlock; ++l) out[l] = static_cast<int32_t>(tail[l] + z[l] + z[l + 4]);
}

// Rows are taken four at a time; a last block of fewer rows repeats its last
// row in the spare lanes and keeps only the rows it has. (No lambdas here:
// everything must inline into the functions compiled for each instruction
// set.)
template <typename Value>
PELK_ALWAYS_INLINE void block_rows(const Value *weights, uint32_t stride, uint32_t rows, uint32_t r, const Value **row) {
    for (uint32_t l = 0; l < kRowsPerBlock; ++l) {
        const uint32_t m = r + l < rows ? r + l : rows - 1;
        row[l] = weights + static_cast<uint64_t>(m) * stride;
    }
}

PELK_ALWAYS_INLINE void floating_sums(const double *weights, uint32_t stride, uint32_t rows, const Run<double> *runs,
                               uint32_t run_count, double *sums) {
    uint32_t r = 0;
    for (; r + 8 <= rows; r += 8) {
        const double *row[8];
        for (uint32_t l = 0; l < 8; ++l) row[l] = weights + static_cast<uint64_t>(r + l) * stride;
        floating_block<8>(row, runs, run_count, sums + r);
    }
    for (; r < rows; r += kRowsPerBlock) {
        const double *row[kRowsPerBlock];
        block_rows(weights, stride, rows, r, row);
        double out[kRowsPerBlock];
        floating_block<4>(row, runs, run_count, out);
        for (uint32_t l = 0; l < kRowsPerBlock && r + l < rows; ++l) sums[r + l] = out[l];
    }
}

PELK_ALWAYS_INLINE void fixed_sums(const int32_t *weights, uint32_t stride, uint32_t rows, const Run<int32_t> *runs,
                            uint32_t run_count, uint32_t decimal_point, int32_t *sums) {
    for (uint32_t r = 0; r < rows; r += kRowsPerBlock) {
        const int32_t *row[kRowsPerBlock];
        block_rows(weights, stride, rows, r, row);
        int32_t out[kRowsPerBlock];
        fixed_block(row, runs, run_count, decimal_point, out);
        for (uint32_t l = 0; l < kRowsPerBlock && r + l < rows; ++l) sums[r + l] = out[l];
    }
}

// The 512-bit body of the fixed-point pass. (The floating pass keeps its
// 256-bit body for AVX-512 too: on processors that split 512-bit operations
// into two halves, the shuffles of its transposition made it slower.)
// Fixed point: sixteen terms per vector, four rows sharing the loads of the
// source values; the order of the wrapping sums does not matter.
PELK_ALWAYS_INLINE void wide_fixed_block(const int32_t *const *row, const Run<int32_t> *runs, uint32_t run_count,
                                         uint32_t decimal_point, int32_t *out) {
    const int32_t d = static_cast<int32_t>(decimal_point);
    const i32x16 shift = {d, d, d, d, d, d, d, d, d, d, d, d, d, d, d, d};
    u32x16 acc0 = {}, acc1 = {}, acc2 = {}, acc3 = {};
    uint32_t tail[kRowsPerBlock] = {0, 0, 0, 0};
    for (uint32_t r = 0; r < run_count; ++r) {
        const int32_t *x = runs[r].values;
        const uint32_t n = runs[r].length;
        const int32_t *w0 = row[0] + runs[r].offset;
        const int32_t *w1 = row[1] + runs[r].offset;
        const int32_t *w2 = row[2] + runs[r].offset;
        const int32_t *w3 = row[3] + runs[r].offset;
        uint32_t i = 0;
        for (; i + 16 <= n; i += 16) {
            const u32x16 v = PELK_LOAD(u32x16, x + i);
            acc0 += pelk::fixed_product_bits<i32x16>(PELK_LOAD(u32x16, w0 + i), v, shift);
            acc1 += pelk::fixed_product_bits<i32x16>(PELK_LOAD(u32x16, w1 + i), v, shift);
            acc2 += pelk::fixed_product_bits<i32x16>(PELK_LOAD(u32x16, w2 + i), v, shift);
            acc3 += pelk::fixed_product_bits<i32x16>(PELK_LOAD(u32x16, w3 + i), v, shift);
        }
        for (; i < n; ++i) {
            tail[0] += static_cast<uint32_t>(pelk::fixed_multiply(w0[i], x[i], decimal_point));
            tail[1] += static_cast<uint32_t>(pelk::fixed_multiply(w1[i], x[i], decimal_point));
            tail[2] += static_cast<uint32_t>(pelk::fixed_multiply(w2[i], x[i], decimal_point));
            tail[3] += static_cast<uint32_t>(pelk::fixed_multiply(w3[i], x[i], decimal_point));
        }
    }
    // Halves folded onto each other, then the four-row folding of the
    // 256-bit body.
    const u32x8 h0 = __builtin_shufflevector(acc0, acc0, 0, 1, 2, 3, 4, 5, 6, 7) +
                     __builtin_shufflevector(acc0, acc0, 8, 9, 10, 11, 12, 13, 14, 15);
    const u32x8 h1 = __builtin_shufflevector(acc1, acc1, 0, 1, 2, 3, 4, 5, 6, 7) +
                     __builtin_shufflevector(acc1, acc1, 8, 9, 10, 11, 12, 13, 14, 15);
    const u32x8 h2 = __builtin_shufflevector(acc2, acc2, 0, 1, 2, 3, 4, 5, 6, 7) +
                     __builtin_shufflevector(acc2, acc2, 8, 9, 10, 11, 12, 13, 14, 15);
    const u32x8 h3 = __builtin_shufflevector(acc3, acc3, 0, 1, 2, 3, 4, 5, 6, 7) +
                     __builtin_shufflevector(acc3, acc3, 8, 9, 10, 11, 12, 13, 14, 15);
    const u32x8 x = __builtin_shufflevector(h0, h1, 0, 8, 1, 9, 4, 12, 5, 13) +
                    __builtin_shufflevector(h0, h1, 2, 10, 3, 11, 6, 14, 7, 15);
    const u32x8 y = __builtin_shufflevector(h2, h3, 0, 8, 1, 9, 4, 12, 5, 13) +
                    __builtin_shufflevector(h2, h3, 2, 10, 3, 11, 6, 14, 7, 15);
    const u32x8 z = __builtin_shufflevector(x, y, 0, 1, 8, 9, 4, 5, 12, 13) +
                    __builtin_shufflevector(x, y, 2, 3, 10, 11, 6, 7, 14, 15);
    for (uint32_t l = 0; l < kRowsPerBlock; ++l) out[l] = static_cast<int32_t>(tail[l] + z[l] + z[l + 4]);
}

PELK_ALWAYS_INLINE void wide_fixed_sums(const int32_t *weights, uint32_t stride, uint32_t rows,
                                        const Run<int32_t> *runs, uint32_t run_count, uint32_t decimal_point,
                                        int32_t *sums) {
    for (uint32_t r = 0; r < rows; r += kRowsPerBlock) {
        const int32_t *row[kRowsPerBlock];
        block_rows(weights, stride, rows, r, row);
        int32_t out[kRowsPerBlock];
        wide_fixed_block(row, runs, run_count, decimal_point, out);
        for (uint32_t l = 0; l < kRowsPerBlock && r + l < rows; ++l) sums[r + l] = out[l];
    }
}

// One overload per configuration's value type; dense_sums picks the one
// that matches pelk_value.
[[maybe_unused]] void sums_for(const double *weights, uint32_t stride, uint32_t rows, const Run<double> *runs,
                               uint32_t run_count, uint32_t, double *sums) {
    pelk::Dispatch<floating_sums>::run(weights, stride, rows, runs, run_count, sums);
}

[[maybe_unused]] void sums_for(const int32_t *weights, uint32_t stride, uint32_t rows, const Run<int32_t> *runs,
                               uint32_t run_count, uint32_t decimal_point, int32_t *sums) {
    pelk::Dispatch<fixed_sums, wide_fixed_sums>::run(weights, stride, rows, runs, run_count, decimal_point, sums);
}

}  // namespace

namespace pelk::execution {

void dense_sums(const pelk_value *weights, uint32_t stride, uint32_t rows, const DenseRun *runs, uint32_t run_count,
                uint32_t decimal_point, pelk_value *sums) {
    if (rows == 0) return;
    sums_for(weights, stride, rows, runs, run_count, decimal_point, sums);
}

}  // namespace pelk::execution
