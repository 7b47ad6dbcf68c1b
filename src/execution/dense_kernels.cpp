// The forward pass's fully connected layers with several neurons side by
// side. Lanes run across neurons: each lane keeps one neuron's sum and sees
// its terms in the plain loop's order, so the result is the same to the bit.
// The bodies are compiled for every instruction set through pelk::Dispatch.

#include "execution/dense_kernels.hpp"

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "common/simd.hpp"
#include "common/value.hpp"

namespace {

using pelk::f64x4;
using pelk::f64x8;
using pelk::i32x16;
using pelk::u32x16;
using pelk::i32x8;
using pelk::u32x8;
typedef uint32_t u32x4 __attribute__((vector_size(16)));
using pelk::execution::Run;

constexpr uint32_t kRowsPerBlock = 4;

// One group of four terms of four neurons, transposed: lane l of t0, t1,
// t2, t3 holds row l's terms t_i .. t_i+3. The products of each row are
// formed in one vector and then swapped across rows.
struct Group {
    f64x4 t0, t1, t2, t3;
};

PELK_ALWAYS_INLINE Group transposed_group(const double *w0, const double *w1, const double *w2, const double *w3,
                                          const f64x4 &v) {
    const f64x4 p0 = PELK_LOAD_F64X4(w0) * v;
    const f64x4 p1 = PELK_LOAD_F64X4(w1) * v;
    const f64x4 p2 = PELK_LOAD_F64X4(w2) * v;
    const f64x4 p3 = PELK_LOAD_F64X4(w3) * v;
    const f64x4 a = __builtin_shufflevector(p0, p1, 0, 4, 2, 6);
    const f64x4 b = __builtin_shufflevector(p0, p1, 1, 5, 3, 7);
    const f64x4 c = __builtin_shufflevector(p2, p3, 0, 4, 2, 6);
    const f64x4 d = __builtin_shufflevector(p2, p3, 1, 5, 3, 7);
    return {__builtin_shufflevector(a, c, 0, 1, 4, 5), __builtin_shufflevector(b, d, 0, 1, 4, 5),
            __builtin_shufflevector(a, c, 2, 3, 6, 7), __builtin_shufflevector(b, d, 2, 3, 6, 7)};
}

// The group's terms added in order, and then to the sums (four rows in a
// Group, eight in a WideGroup).
template <typename V, typename G>
PELK_ALWAYS_INLINE void add_group(V &sum, const G &g) {
    sum = sum + (((g.t0 + g.t1) + g.t2) + g.t3);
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
        if (q == n) continue;
        // Each group's products are formed and transposed one step ahead of
        // its sums, so that the shuffles of the next group fill the time the
        // adds of this one wait for each other.
        f64x4 v = PELK_LOAD_F64X4(x + q);
        Group g0 = transposed_group(w0 + q, w1 + q, w2 + q, w3 + q, v);
        Group g1 = g0;
        if (kRows == 8) g1 = transposed_group(w4 + q, w5 + q, w6 + q, w7 + q, v);
        for (uint32_t i = q + 4; i < n; i += 4) {
            v = PELK_LOAD_F64X4(x + i);
            const Group h0 = transposed_group(w0 + i, w1 + i, w2 + i, w3 + i, v);
            add_group(sum0, g0);
            g0 = h0;
            if (kRows == 8) {
                const Group h1 = transposed_group(w4 + i, w5 + i, w6 + i, w7 + i, v);
                add_group(sum1, g1);
                g1 = h1;
            }
        }
        add_group(sum0, g0);
        if (kRows == 8) add_group(sum1, g1);
    }
    for (uint32_t l = 0; l < 4; ++l) out[l] = sum0[l];
    if (kRows == 8)
        for (uint32_t l = 0; l < 4; ++l) out[4 + l] = sum1[l];
}

// Eight rows' vectors of sixteen lanes folded into one vector of their sums,
// row m in lane m: halves, then quarters, then pairs added in turn, every
// step taking two whole registers into one, and the last pairs of lanes
// added as the sums are picked out. The terms of the scalar tail join at
// the end.
PELK_ALWAYS_INLINE void fold_eight_wide(const u32x16 (&acc)[8], const uint32_t (&tail)[8], uint32_t *out) {
    u32x16 b[4], c[2];
#pragma GCC unroll 4
    for (uint32_t p = 0; p < 4; ++p)
        b[p] = __builtin_shufflevector(acc[2 * p], acc[2 * p + 1], 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21,
                                       22, 23) +
               __builtin_shufflevector(acc[2 * p], acc[2 * p + 1], 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28,
                                       29, 30, 31);
    // b[p]: row 2p in lanes 0-7, row 2p + 1 in lanes 8-15.
#pragma GCC unroll 2
    for (uint32_t q = 0; q < 2; ++q)
        c[q] = __builtin_shufflevector(b[2 * q], b[2 * q + 1], 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26,
                                       27) +
               __builtin_shufflevector(b[2 * q], b[2 * q + 1], 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29,
                                       30, 31);
    // c[q]: row 4q + k in lanes 4k to 4k + 3.
    const u32x16 d = __builtin_shufflevector(c[0], c[1], 0, 1, 16, 17, 4, 5, 20, 21, 8, 9, 24, 25, 12, 13, 28, 29) +
                     __builtin_shufflevector(c[0], c[1], 2, 3, 18, 19, 6, 7, 22, 23, 10, 11, 26, 27, 14, 15, 30, 31);
    // d: row k in lanes 4k and 4k + 1, row 4 + k in lanes 4k + 2 and 4k + 3.
    const u32x8 t = {tail[0], tail[1], tail[2], tail[3], tail[4], tail[5], tail[6], tail[7]};
    PELK_STORE(out, __builtin_shufflevector(d, d, 0, 4, 8, 12, 2, 6, 10, 14) +
                        __builtin_shufflevector(d, d, 1, 5, 9, 13, 3, 7, 11, 15) + t);
}

// The partial sums of kRows rows (one vector each, lanes along the terms)
// and their scalar tails added up into one sum per row, out[0 .. kRows).
template <typename V, uint32_t kRows>
PELK_ALWAYS_INLINE void fold_rows(const V (&acc)[kRows], const uint32_t (&tail)[kRows], uint32_t *out) {
    constexpr uint32_t kLanes = sizeof(V) / sizeof(uint32_t);
    // Eight rows of sixteen lanes: the fold in whole 512-bit registers.
    if constexpr (kLanes == 16 && kRows == 8) {
        fold_eight_wide(acc, tail, out);
        return;
    }
    // Otherwise each group of four rows folded pairwise into one vector
    // whose lanes l and l + 4 hold row l's partial sums (a 512-bit vector's
    // halves added first); eight rows leave in one store, so that the next
    // layer's loads of eight values find them in one piece.
    u32x4 sums[kRows / 4];
#pragma GCC unroll 2
    for (uint32_t g = 0; g < kRows; g += 4) {
        u32x8 h[4];
#pragma GCC unroll 4
        for (uint32_t m = 0; m < 4; ++m) {
            if constexpr (kLanes == 16)
                h[m] = __builtin_shufflevector(acc[g + m], acc[g + m], 0, 1, 2, 3, 4, 5, 6, 7) +
                       __builtin_shufflevector(acc[g + m], acc[g + m], 8, 9, 10, 11, 12, 13, 14, 15);
            else
                h[m] = acc[g + m];
        }
        const u32x8 a = __builtin_shufflevector(h[0], h[1], 0, 8, 1, 9, 4, 12, 5, 13) +
                        __builtin_shufflevector(h[0], h[1], 2, 10, 3, 11, 6, 14, 7, 15);
        const u32x8 b = __builtin_shufflevector(h[2], h[3], 0, 8, 1, 9, 4, 12, 5, 13) +
                        __builtin_shufflevector(h[2], h[3], 2, 10, 3, 11, 6, 14, 7, 15);
        const u32x8 z = __builtin_shufflevector(a, b, 0, 1, 8, 9, 4, 5, 12, 13) +
                        __builtin_shufflevector(a, b, 2, 3, 10, 11, 6, 7, 14, 15);
        const u32x4 t = {tail[g], tail[g + 1], tail[g + 2], tail[g + 3]};
        sums[g / 4] = __builtin_shufflevector(z, z, 0, 1, 2, 3) + __builtin_shufflevector(z, z, 4, 5, 6, 7) + t;
    }
    if constexpr (kRows == 8)
        PELK_STORE(out, __builtin_shufflevector(sums[0], sums[1], 0, 1, 2, 3, 4, 5, 6, 7));
    else
        PELK_STORE(out, sums[0]);
}

// The fixed-point sums of kRows neurons (four or eight), written once for
// 256-bit (V = u32x8) and 512-bit (u32x16) vectors. Every product is
// shifted on its own and the sums wrap, so the terms may be added in any
// order: lanes run along the terms, the rows share the loads of the source
// values, and the lanes are added up at the end. A run that does not fill
// its last vector takes the vector that ends with the run, its source values
// of the terms already added set to 0 (their products are then 0); a run
// shorter than one vector, and a tail of a few terms, go term by term.
template <typename V, typename S, uint32_t kRows>
PELK_ALWAYS_INLINE void fixed_block(const int32_t *first, uint32_t stride, uint32_t last, const Run<int32_t> *runs,
                                    uint32_t run_count, uint32_t decimal_point, uint32_t *out) {
    constexpr uint32_t kLanes = sizeof(V) / sizeof(uint32_t);
    // A few terms cost less one at a time than a whole vector of products.
    constexpr uint32_t kShortTail = kLanes / 4;
    // A shift by a vector of counts: one cheap instruction per vector, where
    // a shift by a scalar count costs more on some processors.
    const S shift = S{} + static_cast<int32_t>(decimal_point);
    S lane = {};
    for (uint32_t l = 0; l < kLanes; ++l) lane[l] = static_cast<int32_t>(l);
    V acc[kRows] = {};
    uint32_t tail[kRows] = {};
    for (uint32_t r = 0; r < run_count; ++r) {
        const int32_t *x = runs[r].values;
        const uint32_t n = runs[r].length;
        // Each row's start one stride after the last, up to row `last`,
        // which the spare rows repeat.
        const int32_t *w[kRows];
        w[0] = first + runs[r].offset;
#pragma GCC unroll 8
        for (uint32_t m = 1; m < kRows; ++m) w[m] = m <= last ? w[m - 1] + stride : w[m - 1];
        uint32_t i = 0;
        for (; i + kLanes <= n; i += kLanes) {
            const V v = PELK_LOAD(V, x + i);
#pragma GCC unroll 8
            for (uint32_t m = 0; m < kRows; ++m) acc[m] += pelk::fixed_product_bits<S>(PELK_LOAD(V, w[m] + i), v, shift);
        }
        if (i == n) continue;
        if (n >= kLanes && n - i > kShortTail) {
            const uint32_t j = n - kLanes;
            const S fresh = lane >= static_cast<int32_t>(i - j);
            const V v = PELK_LOAD(V, x + j) & __builtin_bit_cast(V, fresh);
#pragma GCC unroll 8
            for (uint32_t m = 0; m < kRows; ++m) acc[m] += pelk::fixed_product_bits<S>(PELK_LOAD(V, w[m] + j), v, shift);
            continue;
        }
        for (; i < n; ++i)
#pragma GCC unroll 8
            for (uint32_t m = 0; m < kRows; ++m)
                tail[m] += static_cast<uint32_t>(pelk::fixed_multiply(w[m][i], x[i], decimal_point));
    }
    fold_rows<V, kRows>(acc, tail, out);
}

// The rows of a layer fall into classes by where their weights start within
// a 64-byte line: row r + P starts where row r does for P = 16 / gcd(stride,
// 16). Rows of one class read their weights in whole aligned vectors (the
// vector that holds a row's first term starts up to 15 terms before it),
// and the source values are read from a copy with zeros around them that is
// shifted by as much, so that the terms of other rows that these vectors
// take have products of 0. Reading weights that straddle two lines costs
// the cache twice per vector; where the weights stream from the
// second-level cache that is most of a pass. A class's rows are `spacing`
// weights apart, up to row `last`, which the spare rows repeat.
//
// Only the 512-bit body takes it, and it is compiled for that set on its
// own, out of line: inlined into its caller, three of the row pointers went
// to vector registers and the loop's speed moved with the code around it.
// (clang will not let such a function call the vector helpers, which have
// no instruction set of their own, with 512-bit arguments; there it is
// inlined like the rest.)
#if defined(PELK_HAVE_AVX2_KERNELS) && !defined(__clang__)
#define PELK_WIDE_ONLY __attribute__((noinline, target(PELK_AVX512_TARGET)))
#else
#define PELK_WIDE_ONLY PELK_ALWAYS_INLINE
#endif
template <uint32_t kRows>
PELK_WIDE_ONLY void aligned_fixed_block(const int32_t *first, size_t spacing, uint32_t last, const int32_t *x,
                                        uint32_t vectors, uint32_t decimal_point, uint32_t *out) {
    const i32x16 shift = i32x16{} + static_cast<int32_t>(decimal_point);
    u32x16 acc[kRows] = {};
    const uint32_t tail[kRows] = {};
    const int32_t *w[kRows];
    w[0] = first;
#pragma GCC unroll 8
    for (uint32_t m = 1; m < kRows; ++m) w[m] = m <= last ? w[m - 1] + spacing : w[m - 1];
    for (size_t i = 0; i < static_cast<size_t>(vectors) * 16; i += 16) {
        const u32x16 v = PELK_LOAD(u32x16, x + i);
#pragma GCC unroll 8
        for (uint32_t m = 0; m < kRows; ++m)
            acc[m] += pelk::fixed_product_bits<i32x16>(PELK_LOAD(u32x16, w[m] + i), v, shift);
    }
    fold_rows<u32x16, kRows>(acc, tail, out);
}

// The kCount rows of a block from row r (four unless told); a last block of
// fewer rows repeats its last row in the spare lanes, and keeps only the
// rows it has. (No lambdas here: everything must inline into the functions
// compiled for each instruction set.)
template <uint32_t kCount = kRowsPerBlock, typename Value>
PELK_ALWAYS_INLINE void block_rows(const Value *weights, uint32_t stride, uint32_t rows, uint32_t r, const Value **row) {
    for (uint32_t l = 0; l < kCount; ++l) {
        const uint32_t m = r + l < rows ? r + l : rows - 1;
        row[l] = weights + static_cast<uint64_t>(m) * stride;
    }
}

// The kCount rows of a whole block from row r. (Without the clamp of
// block_rows: in the 512-bit floating body it measured about 1 % of T2.)
template <uint32_t kCount, typename Value>
PELK_ALWAYS_INLINE void whole_block_rows(const Value *weights, uint32_t stride, uint32_t r, const Value **row) {
    for (uint32_t l = 0; l < kCount; ++l) row[l] = weights + static_cast<uint64_t>(r + l) * stride;
}

// A layer of this many weights and more streams them from the second-level
// cache (or beyond) on every pass, and barely fits there. Its blocks of rows
// are taken in the opposite order to the thread's last such layer: where
// that was the same layer (a network with one long layer, run pass after
// pass), the rows read first are those read last, still in the cache. Each
// row's sum is its own, so the order of the blocks changes no result.
constexpr uint64_t kLongLayer = 32768;

PELK_ALWAYS_INLINE bool long_layer_backwards(uint32_t rows, uint32_t stride, uint64_t long_layer = kLongLayer) {
    // Zero-initialised and trivial: no guard on a thread's first use.
    static thread_local bool last_backwards = false;
    if (static_cast<uint64_t>(rows) * stride < long_layer) return false;
    last_backwards = !last_backwards;
    return last_backwards;
}

// The first row of the b-th of a layer's blocks of kSize rows, counted from
// the last block when the layer runs backwards.
template <uint32_t kSize = 8>
PELK_ALWAYS_INLINE uint32_t row_block(uint32_t b, uint32_t blocks, bool backwards) {
    return (backwards ? blocks - 1 - b : b) * kSize;
}

PELK_ALWAYS_INLINE void floating_eight_rows(const double *weights, uint32_t stride, uint32_t r, const Run<double> *runs,
                                            uint32_t run_count, double *sums) {
    const double *row[8];
    whole_block_rows<8>(weights, stride, r, row);
    floating_block<8>(row, runs, run_count, sums + r);
}

PELK_ALWAYS_INLINE void floating_sums(const double *weights, uint32_t stride, uint32_t rows, const Run<double> *runs,
                               uint32_t run_count, double *sums) {
    const uint32_t blocks = rows / 8;
    const bool backwards = long_layer_backwards(rows, stride);
    for (uint32_t b = 0; b < blocks; ++b)
        floating_eight_rows(weights, stride, row_block(b, blocks, backwards), runs, run_count, sums);
    for (uint32_t r = blocks * 8; r < rows; r += kRowsPerBlock) {
        const double *row[kRowsPerBlock];
        block_rows(weights, stride, rows, r, row);
        double out[kRowsPerBlock];
        floating_block<4>(row, runs, run_count, out);
        for (uint32_t l = 0; l < kRowsPerBlock && r + l < rows; ++l) sums[r + l] = out[l];
    }
}

// The 512-bit body of the floating pass: eight neurons per vector, the terms
// in the order of the 256-bit body. It mostly takes two groups of four terms
// at once (two_groups below); a single group, where a run has an odd count
// of them, takes four products of two rows each (row m's four terms in one
// half, row m + 2's in the other), transposed in two steps of two shuffles
// per product (in-lane unpacks, then 128-bit quarters across two vectors);
// lane l then holds row l's terms.
struct WideGroup {
    f64x8 t0, t1, t2, t3;
};

PELK_ALWAYS_INLINE f64x8 row_pair(const double *a, const double *b) {
    return __builtin_shufflevector(PELK_LOAD_F64X4(a), PELK_LOAD_F64X4(b), 0, 1, 2, 3, 4, 5, 6, 7);
}

PELK_ALWAYS_INLINE WideGroup wide_transposed_group(const double *const *w, size_t i, const f64x8 &v) {
    const f64x8 p0 = row_pair(w[0] + i, w[2] + i) * v;
    const f64x8 p1 = row_pair(w[1] + i, w[3] + i) * v;
    const f64x8 p2 = row_pair(w[4] + i, w[6] + i) * v;
    const f64x8 p3 = row_pair(w[5] + i, w[7] + i) * v;
    // Terms 0 and 2 (a, c), 1 and 3 (b, d) of rows 0, 1 | 0, 1 | 2, 3 | 2, 3.
    const f64x8 a = __builtin_shufflevector(p0, p1, 0, 8, 2, 10, 4, 12, 6, 14);
    const f64x8 b = __builtin_shufflevector(p0, p1, 1, 9, 3, 11, 5, 13, 7, 15);
    const f64x8 c = __builtin_shufflevector(p2, p3, 0, 8, 2, 10, 4, 12, 6, 14);
    const f64x8 d = __builtin_shufflevector(p2, p3, 1, 9, 3, 11, 5, 13, 7, 15);
    return {__builtin_shufflevector(a, c, 0, 1, 4, 5, 8, 9, 12, 13),
            __builtin_shufflevector(b, d, 0, 1, 4, 5, 8, 9, 12, 13),
            __builtin_shufflevector(a, c, 2, 3, 6, 7, 10, 11, 14, 15),
            __builtin_shufflevector(b, d, 2, 3, 6, 7, 10, 11, 14, 15)};
}

// The rows' weights start at w[l] + d; their values at x.
PELK_ALWAYS_INLINE void add_wide_leading(f64x8 &sum, const double *const *w, size_t d, const double *x, uint32_t q) {
    for (uint32_t j = q; j > 0; --j) {
        const size_t i = d + j - 1;
        const f64x8 t = {w[0][i], w[1][i], w[2][i], w[3][i], w[4][i], w[5][i], w[6][i], w[7][i]};
        sum = sum + t * x[j - 1];
    }
}

// Two groups of four rows at once: one product per row of its eight terms
// (one load, no shuffle before the product), transposed in two steps
// (unpacks in 128-bit lanes, then quarters across two vectors) so that each
// lane holds one row and group, and the groups' four terms are added among
// themselves. Lanes: a0 b0 a1 b1 c0 d0 c1 d1 (row, group). With the
// regrouping below, 64 products take 18 shuffles, where the 256-bit body
// spends 32.
PELK_ALWAYS_INLINE f64x8 two_groups(const double *a, const double *b, const double *c, const double *d,
                                    const f64x8 &x) {
    const f64x8 pa = PELK_LOAD_F64X8(a) * x;
    const f64x8 pb = PELK_LOAD_F64X8(b) * x;
    const f64x8 pc = PELK_LOAD_F64X8(c) * x;
    const f64x8 pd = PELK_LOAD_F64X8(d) * x;
    const f64x8 e0 = __builtin_shufflevector(pa, pb, 0, 8, 2, 10, 4, 12, 6, 14);
    const f64x8 o0 = __builtin_shufflevector(pa, pb, 1, 9, 3, 11, 5, 13, 7, 15);
    const f64x8 e1 = __builtin_shufflevector(pc, pd, 0, 8, 2, 10, 4, 12, 6, 14);
    const f64x8 o1 = __builtin_shufflevector(pc, pd, 1, 9, 3, 11, 5, 13, 7, 15);
    const f64x8 t0 = __builtin_shufflevector(e0, e1, 0, 1, 4, 5, 8, 9, 12, 13);
    const f64x8 t1 = __builtin_shufflevector(o0, o1, 0, 1, 4, 5, 8, 9, 12, 13);
    const f64x8 t2 = __builtin_shufflevector(e0, e1, 2, 3, 6, 7, 10, 11, 14, 15);
    const f64x8 t3 = __builtin_shufflevector(o0, o1, 2, 3, 6, 7, 10, 11, 14, 15);
    return ((t0 + t1) + t2) + t3;
}

// Eight terms of eight rows: the two groups' sums of rows 0-3 and 4-7
// regrouped by group (row l in lane l) and added to the sums in order.
PELK_ALWAYS_INLINE void add_two_groups(f64x8 &sum, const double *const *w, size_t i, const f64x8 &x) {
    const f64x8 g = two_groups(w[0] + i, w[1] + i, w[2] + i, w[3] + i, x);
    const f64x8 h = two_groups(w[4] + i, w[5] + i, w[6] + i, w[7] + i, x);
    sum = (sum + __builtin_shufflevector(g, h, 0, 1, 4, 5, 8, 9, 12, 13)) +
          __builtin_shufflevector(g, h, 2, 3, 6, 7, 10, 11, 14, 15);
}

// The sums of kRows neurons (8 to 64), eight per vector, sharing the
// loads of the source values: the leading terms, one group of four if their
// count is odd, then the groups two at a time. Rows 8k to 8k + 7 are rows 0
// to 7 k * `half` weights on (a block's rows are evenly spaced): eight
// pointers leave registers for the indices. With kAhead, each step also
// prefetches the same stretch of the rows `ahead` weights away (the next
// block's), so that a block of short rows does not wait for each row's first
// lines from the second-level cache.
template <uint32_t kRows, bool kAhead>
PELK_ALWAYS_INLINE void wide_floating_block(const double *const *row, size_t half, const Run<double> *runs,
                                            uint32_t run_count, ptrdiff_t ahead, double *out) {
    constexpr uint32_t kVectors = kRows / 8;
    f64x8 sum[kVectors] = {};
    for (uint32_t r = 0; r < run_count; ++r) {
        const double *x = runs[r].values;
        const uint32_t n = runs[r].length;
        const double *w[8];
#pragma GCC unroll 8
        for (uint32_t m = 0; m < 8; ++m) w[m] = row[m] + runs[r].offset;
        uint32_t i = n % 4;
#pragma GCC unroll 8
        for (uint32_t k = 0; k < kVectors; ++k) add_wide_leading(sum[k], w, k * half, x, i);
        if ((n - i) % 8 != 0) {
            const f64x4 x4 = PELK_LOAD_F64X4(x + i);
            const f64x8 v = __builtin_shufflevector(x4, x4, 0, 1, 2, 3, 0, 1, 2, 3);
#pragma GCC unroll 8
            for (uint32_t k = 0; k < kVectors; ++k) add_group(sum[k], wide_transposed_group(w, k * half + i, v));
            i += 4;
        }
        for (; i < n; i += 8) {
            const f64x8 v = PELK_LOAD_F64X8(x + i);
#pragma GCC unroll 8
            for (uint32_t k = 0; k < kVectors; ++k) add_two_groups(sum[k], w, k * half + i, v);
            if (kAhead)
#pragma GCC unroll 8
                for (uint32_t k = 0; k < kVectors; ++k)
#pragma GCC unroll 8
                    for (uint32_t m = 0; m < 8; ++m) __builtin_prefetch(w[m] + k * half + i + ahead);
        }
    }
#pragma GCC unroll 8
    for (uint32_t k = 0; k < kVectors; ++k) PELK_STORE(out + 8 * k, sum[k]);
}

// The last one or two rows of a layer in the 512-bit body (b is a again for
// one row), both rows in one vector: a block of eight would spend its
// transposition on six rows it throws away. Each step's products of eight
// terms are interleaved by row (a0 b0 a2 b2 ... and a1 b1 a3 b3 ...) and
// added in order with their next terms shifted down beside them, so that
// lanes 0 and 1 get the first group of rows a and b, lanes 4 and 5 the
// second; the sums of a and b are in lanes 0 and 1.
PELK_ALWAYS_INLINE void last_two_rows(const double *a, const double *b, const Run<double> *runs, uint32_t run_count,
                                      double *out, uint32_t count) {
    f64x8 sum = {};
    for (uint32_t r = 0; r < run_count; ++r) {
        const double *x = runs[r].values;
        const uint32_t n = runs[r].length;
        const double *wa = a + runs[r].offset;
        const double *wb = b + runs[r].offset;
        uint32_t i = n % 4;
        for (uint32_t j = i; j > 0; --j) {
            const f64x8 t = {wa[j - 1], wb[j - 1], 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
            sum = sum + t * x[j - 1];
        }
        if ((n - i) % 8 != 0) {
            // One group: row a's terms in lanes 0-3, row b's in 4-7, each
            // added into its first lane.
            const f64x4 x4 = PELK_LOAD_F64X4(x + i);
            const f64x8 p = row_pair(wa + i, wb + i) * __builtin_shufflevector(x4, x4, 0, 1, 2, 3, 0, 1, 2, 3);
            const f64x8 g = ((p + __builtin_shufflevector(p, p, 1, 2, 3, 4, 5, 6, 7, 0)) +
                             __builtin_shufflevector(p, p, 2, 3, 4, 5, 6, 7, 0, 1)) +
                            __builtin_shufflevector(p, p, 3, 4, 5, 6, 7, 0, 1, 2);
            sum = sum + __builtin_shufflevector(g, g, 0, 4, 2, 3, 1, 5, 6, 7);
            i += 4;
        }
        for (; i < n; i += 8) {
            const f64x8 v = PELK_LOAD_F64X8(x + i);
            const f64x8 pa = PELK_LOAD_F64X8(wa + i) * v;
            const f64x8 pb = PELK_LOAD_F64X8(wb + i) * v;
            const f64x8 e = __builtin_shufflevector(pa, pb, 0, 8, 2, 10, 4, 12, 6, 14);
            const f64x8 o = __builtin_shufflevector(pa, pb, 1, 9, 3, 11, 5, 13, 7, 15);
            const f64x8 g = ((e + o) + __builtin_shufflevector(e, e, 2, 3, 0, 1, 6, 7, 4, 5)) +
                            __builtin_shufflevector(o, o, 2, 3, 0, 1, 6, 7, 4, 5);
            sum = (sum + g) + __builtin_shufflevector(g, g, 4, 5, 6, 7, 0, 1, 2, 3);
        }
    }
    out[0] = sum[0];
    if (count == 2) out[1] = sum[1];
}

// A floating layer of this many weights (40 KiB) and more does not stay in
// the first-level cache (48 KiB here) with the rest of a pass's data: its
// blocks of rows alternate their order too (as long_layer_backwards does for
// the second level), so that a pass starts on the rows the last one left
// there (where it is the thread's only such layer: the toggle is shared, so
// two such layers in one network each keep one order from pass to pass,
// which costs nothing). A smaller layer measured slower alternating.
constexpr uint64_t kFirstLevelLayer = 5120;

// Rows up to this long are prefetched a block ahead: a block's products
// give the next block's rows time to arrive from the second-level cache, and
// the two blocks (32 KiB at most) fit the first-level cache together. Longer
// rows measured slower with the prefetches (two blocks crowd out the cache,
// and a pass over them is bound by the bandwidth beyond, where the
// prefetches only take load slots).
constexpr uint32_t kPrefetchedRow = 128;

// Rows up to this long, in a layer of at least kRowsInBlocksOf64 rows, take
// blocks of 64 rows (then 32 and sixteen): a step of such a block takes one
// load of the source values for eight vectors of sums, and the processor has
// as many independent sums to work on. Layers of 96 to 256 rows of 17 to
// 129 terms measured 3 to 15 % faster than in blocks of sixteen with the
// next block prefetched (which such blocks do without: a block of short
// rows ahead is as much as the first-level cache holds beside the one being
// read); a layer of 64 rows measured 2 to 4 % slower as one block. Longer
// rows (those the blocks of sixteen do not prefetch) keep blocks of
// sixteen: rows of 257 terms measured about 5 % slower in blocks of 64, and
// a pass of 784-term rows from the third-level cache a quarter slower.
constexpr uint32_t kRowInBlocksOf64 = 128;
constexpr uint32_t kRowsInBlocksOf64 = 96;

// The layer's blocks of kSize rows (16 or 64) in either order, the next
// block prefetched where kAhead and the rows are short; returns the rows
// they cover.
template <uint32_t kSize, bool kAhead>
PELK_ALWAYS_INLINE uint32_t wide_floating_blocks(const double *weights, uint32_t stride, uint32_t rows,
                                                 const Run<double> *runs, uint32_t run_count, bool backwards,
                                                 double *sums) {
    const uint32_t blocks = rows / kSize;
    const ptrdiff_t next = (backwards ? -1 : 1) * static_cast<ptrdiff_t>(kSize) * static_cast<ptrdiff_t>(stride);
    const size_t half = static_cast<size_t>(8) * stride;
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint32_t r = row_block<kSize>(b, blocks, backwards);
        const double *row[8];
        whole_block_rows<8>(weights, stride, r, row);
        // The last block has no next one to prefetch (and a pointer past
        // the layer's weights would not be valid even for a prefetch).
        if (kAhead && stride <= kPrefetchedRow && b + 1 < blocks)
            wide_floating_block<kSize, true>(row, half, runs, run_count, next, sums + r);
        else
            wide_floating_block<kSize, false>(row, half, runs, run_count, 0, sums + r);
    }
    return blocks * kSize;
}

// One block of kSize rows from row r, if that many are left.
template <uint32_t kSize>
PELK_ALWAYS_INLINE void wide_floating_rest(const double *weights, uint32_t stride, uint32_t rows,
                                           const Run<double> *runs, uint32_t run_count, double *sums, uint32_t &r) {
    if (rows - r < kSize) return;
    const double *row[8];
    whole_block_rows<8>(weights, stride, r, row);
    wide_floating_block<kSize, false>(row, static_cast<size_t>(8) * stride, runs, run_count, 0, sums + r);
    r += kSize;
}

// Rows 64 or sixteen at a time (in either order), then 32, sixteen and eight
// (what is left of a layer in blocks of 64), then the tail.
PELK_ALWAYS_INLINE void wide_floating_sums(const double *weights, uint32_t stride, uint32_t rows,
                                           const Run<double> *runs, uint32_t run_count, double *sums) {
    const bool backwards = long_layer_backwards(rows, stride, kFirstLevelLayer);
    uint32_t r = 0;
    if (stride <= kRowInBlocksOf64 && rows >= kRowsInBlocksOf64) {
        r = wide_floating_blocks<64, false>(weights, stride, rows, runs, run_count, backwards, sums);
        wide_floating_rest<32>(weights, stride, rows, runs, run_count, sums, r);
        wide_floating_rest<16>(weights, stride, rows, runs, run_count, sums, r);
    } else {
        r = wide_floating_blocks<16, true>(weights, stride, rows, runs, run_count, backwards, sums);
    }
    wide_floating_rest<8>(weights, stride, rows, runs, run_count, sums, r);
    if (r == rows) return;
    // The last few rows: one or two side by side, up to four in the 256-bit
    // block, more in a block of eight that repeats its last row; only the
    // rows it has are kept.
    if (rows - r <= 2) {
        last_two_rows(weights + static_cast<size_t>(r) * stride, weights + static_cast<size_t>(rows - 1) * stride, runs,
                      run_count, sums + r, rows - r);
        return;
    }
    if (rows - r <= 4) {
        const double *row[kRowsPerBlock];
        block_rows(weights, stride, rows, r, row);
        double out[kRowsPerBlock];
        floating_block<4>(row, runs, run_count, out);
        for (uint32_t l = 0; r + l < rows; ++l) sums[r + l] = out[l];
        return;
    }
    const double *row[8];
    block_rows<8>(weights, stride, rows, r, row);
    double out[8];
    wide_floating_block<8, false>(row, 0, runs, run_count, 0, out);
    for (uint32_t l = 0; r + l < rows; ++l) sums[r + l] = out[l];
}

// The longest run the class order takes (its shifted copy of the source
// values lives on the stack); a longer one takes the blocks in row order.
constexpr uint32_t kMaxAlignedRun = 4096;

// The rows apart of two rows that start alike within a line: 16 / gcd(stride,
// 16).
PELK_ALWAYS_INLINE uint32_t line_period(uint32_t stride) {
    const uint32_t low_bit = stride & (0u - stride);
    return 16 / (low_bit < 16 ? low_bit : 16);
}

// Whether a layer takes the class order: long, of one run that fits the
// copy, and with a whole block of eight rows in every class (a class of a
// row or two would pay a block of four for each row).
PELK_ALWAYS_INLINE bool aligned_classes_pay(uint32_t stride, uint32_t rows, const Run<int32_t> *runs,
                                            uint32_t run_count) {
    return static_cast<uint64_t>(rows) * stride >= kLongLayer && run_count == 1 && runs[0].length >= 16 &&
           runs[0].length <= kMaxAlignedRun && rows >= 2 + 8 * line_period(stride);
}

// A long layer of one run in the order of aligned_fixed_block: the classes
// of rows (rows r, r + P, ... for each of the first P rows), each in blocks
// of eight and a last block of four or eight that repeats its last row, the
// classes and their blocks in either order (long_layer_backwards). The first
// and the last row take the row-order block: their aligned vectors would
// reach outside the layer's weights. The other rows' vectors stay within it:
// they reach at most 15 terms into the rows beside, which hold at least 16
// (the run alone is that long).
PELK_ALWAYS_INLINE void aligned_fixed_rows(const int32_t *weights, uint32_t stride, uint32_t rows,
                                           const Run<int32_t> &run, uint32_t decimal_point, bool backwards,
                                           uint32_t *out) {
    const uint32_t n = run.length;
    int32_t padded[16 + kMaxAlignedRun + 16];
    for (uint32_t j = 0; j < 16; ++j) padded[j] = 0;
    for (uint32_t j = 0; j < n; ++j) padded[16 + j] = run.values[j];
    for (uint32_t j = 0; j < 16; ++j) padded[16 + n + j] = 0;
    {
        uint32_t ends[kRowsPerBlock];
        fixed_block<u32x16, i32x16, kRowsPerBlock>(weights, (rows - 1) * stride, 1, &run, 1, decimal_point, ends);
        out[0] = ends[0];
        out[rows - 1] = ends[1];
    }
    const uint32_t period = line_period(stride);
    const size_t spacing = static_cast<size_t>(period) * stride;
    for (uint32_t c = 0; c < period; ++c) {
        const uint32_t r0 = 1 + (backwards ? period - 1 - c : c);
        const int32_t *start = weights + static_cast<size_t>(r0) * stride + run.offset;
        const uint32_t lead = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(start) / sizeof(int32_t)) % 16;
        const int32_t *x = padded + 16 - lead;
        const uint32_t vectors = (lead + n + 15) / 16;
        const int32_t *aligned = start - lead;
        // The class's rows r0, r0 + period, ... up to rows - 2.
        const uint32_t count = (rows - 2 - r0) / period + 1;
        const uint32_t blocks = (count + 7) / 8;
        for (uint32_t b = 0; b < blocks; ++b) {
            const uint32_t k = row_block(b, blocks, backwards);
            const uint32_t have = count - k < 8 ? count - k : 8;
            uint32_t sums[8];
            const int32_t *first = aligned + k * spacing;
            if (have <= 4)
                aligned_fixed_block<4>(first, spacing, have - 1, x, vectors, decimal_point, sums);
            else
                aligned_fixed_block<8>(first, spacing, have - 1, x, vectors, decimal_point, sums);
            for (uint32_t m = 0; m < have; ++m) out[r0 + (k + m) * period] = sums[m];
        }
    }
}

// Rows eight at a time (in either order, long_layer_backwards), then four at
// a time; a last block of fewer rows repeats its last row in the spare lanes
// and keeps only the rows it has. In the 512-bit body a long layer of one
// run takes its rows by classes instead (aligned_fixed_rows).
template <typename V, typename S>
PELK_ALWAYS_INLINE void fixed_rows(const int32_t *weights, uint32_t stride, uint32_t rows, const Run<int32_t> *runs,
                                   uint32_t run_count, uint32_t decimal_point, int32_t *sums) {
    uint32_t *out = reinterpret_cast<uint32_t *>(sums);
    const uint32_t blocks = rows / 8;
    const bool backwards = long_layer_backwards(rows, stride);
    if constexpr (sizeof(V) == 64) {
        if (aligned_classes_pay(stride, rows, runs, run_count)) {
            aligned_fixed_rows(weights, stride, rows, runs[0], decimal_point, backwards, out);
            return;
        }
    }
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint32_t r = row_block(b, blocks, backwards);
        fixed_block<V, S, 8>(weights + static_cast<uint64_t>(r) * stride, stride, 7, runs, run_count, decimal_point,
                             out + r);
    }
    for (uint32_t r = blocks * 8; r < rows; r += kRowsPerBlock) {
        const int32_t *first = weights + static_cast<uint64_t>(r) * stride;
        if (r + kRowsPerBlock <= rows) {
            fixed_block<V, S, kRowsPerBlock>(first, stride, kRowsPerBlock - 1, runs, run_count, decimal_point,
                                             out + r);
            continue;
        }
        uint32_t last[kRowsPerBlock];
        fixed_block<V, S, kRowsPerBlock>(first, stride, rows - 1 - r, runs, run_count, decimal_point, last);
        for (uint32_t l = 0; r + l < rows; ++l) out[r + l] = last[l];
    }
}

PELK_ALWAYS_INLINE void fixed_sums(const int32_t *weights, uint32_t stride, uint32_t rows, const Run<int32_t> *runs,
                                   uint32_t run_count, uint32_t decimal_point, int32_t *sums) {
    fixed_rows<u32x8, i32x8>(weights, stride, rows, runs, run_count, decimal_point, sums);
}

// Rows with a run shorter than one 512-bit vector take 256-bit vectors in
// the 512-bit body: sixteen lanes would leave every term of that run to the
// scalar tail (a shortcut network's rows are long, but each run is only as
// long as one layer). On processors that split 512-bit operations into two
// halves, 256-bit vectors paid for rows up to a few hundred terms: the wider
// products gained nothing there, and folding sixteen lanes cost a good part
// of a short row. With whole 512-bit operations the wide body is faster from
// one vector on.
constexpr uint32_t kShortRow = 16;

PELK_ALWAYS_INLINE bool has_short_run(const Run<int32_t> *runs, uint32_t run_count) {
    for (uint32_t r = 0; r < run_count; ++r)
        if (runs[r].length < kShortRow) return true;
    return false;
}

// The 512-bit body of the fixed-point pass: sixteen terms per vector, for
// rows whose runs all have kShortRow terms and more. (The floating pass has
// its own, wide_floating_sums: on processors that split 512-bit operations
// into two halves its shuffles made it slower than the 256-bit body, with
// full-width 512-bit units it is faster.)
PELK_ALWAYS_INLINE void wide_fixed_sums(const int32_t *weights, uint32_t stride, uint32_t rows,
                                        const Run<int32_t> *runs, uint32_t run_count, uint32_t decimal_point,
                                        int32_t *sums) {
    if (stride < kShortRow || has_short_run(runs, run_count))
        fixed_rows<u32x8, i32x8>(weights, stride, rows, runs, run_count, decimal_point, sums);
    else
        fixed_rows<u32x16, i32x16>(weights, stride, rows, runs, run_count, decimal_point, sums);
}

// The packed floating pass: lanes across the eight rows of a panel, as in
// the bodies above, but with each term's weights of the eight rows already
// side by side, so that a term costs one product of a loaded vector by the
// broadcast source value and no shuffle. kPanels panels (up to 64 rows)
// share each broadcast, and so does a narrower tail panel of kTail rows (two
// or four; 0 for none), whose weights would otherwise be read padded to
// eight. The terms go in the order of add_terms: a run's leading terms one
// at a time from the highest index down, then its groups of four added
// among themselves before they join the sums.
constexpr uint32_t kPanelRows = pelk::execution::kPanelRowsOf<double>;
typedef double f64x2 __attribute__((vector_size(16)));

// Every lane set to v (v + a vector of zeros would turn -0.0 into 0.0).
PELK_ALWAYS_INLINE f64x8 broadcast(double v) {
    const f64x4 one = {v};
    return __builtin_shufflevector(one, one, 0, 0, 0, 0, 0, 0, 0, 0);
}

// The tail panel's vectors: kTail lanes (a vector of two for kTail 0, never
// used).
template <uint32_t kTail>
struct TailLanes {
    typedef f64x2 type;
    static PELK_ALWAYS_INLINE type of(const f64x8 &b) { return __builtin_shufflevector(b, b, 0, 1); }
};
template <>
struct TailLanes<4> {
    typedef f64x4 type;
    static PELK_ALWAYS_INLINE type of(const f64x8 &b) { return __builtin_shufflevector(b, b, 0, 1, 2, 3); }
};

template <uint32_t kPanels, uint32_t kTail = 0>
PELK_ALWAYS_INLINE void panel_block(const double *panel, size_t panel_size, const Run<double> *runs,
                                    uint32_t run_count, uint32_t, double *out) {
    typedef typename TailLanes<kTail>::type T;
    f64x8 sum[kPanels > 0 ? kPanels : 1] = {};
    T tail = {};
    // The tail panel follows the kPanels panels; it holds kTail lanes per term.
    const double *tail_panel = panel + kPanels * panel_size;
    for (uint32_t r = 0; r < run_count; ++r) {
        const double *x = runs[r].values;
        const uint32_t n = runs[r].length;
        const double *w = panel + static_cast<size_t>(runs[r].offset) * kPanelRows;
        const double *u = tail_panel + static_cast<size_t>(runs[r].offset) * kTail;
        const uint32_t q = n % 4;
        for (uint32_t j = q; j > 0; --j) {
            const f64x8 b = broadcast(x[j - 1]);
#pragma GCC unroll 8
            for (uint32_t k = 0; k < kPanels; ++k)
                sum[k] = sum[k] + PELK_LOAD_F64X8(w + k * panel_size + (j - 1) * kPanelRows) * b;
            if (kTail != 0) tail = tail + PELK_LOAD(T, u + (j - 1) * kTail) * TailLanes<kTail>::of(b);
        }
        for (uint32_t i = q; i < n; i += 4) {
            const f64x8 b0 = broadcast(x[i]), b1 = broadcast(x[i + 1]), b2 = broadcast(x[i + 2]),
                        b3 = broadcast(x[i + 3]);
#pragma GCC unroll 8
            for (uint32_t k = 0; k < kPanels; ++k) {
                const double *t = w + k * panel_size + static_cast<size_t>(i) * kPanelRows;
                sum[k] = sum[k] + (((PELK_LOAD_F64X8(t) * b0 + PELK_LOAD_F64X8(t + 8) * b1) +
                                    PELK_LOAD_F64X8(t + 16) * b2) +
                                   PELK_LOAD_F64X8(t + 24) * b3);
            }
            if (kTail != 0) {
                typedef TailLanes<kTail> L;
                const double *t = u + static_cast<size_t>(i) * kTail;
                tail = tail + (((PELK_LOAD(T, t) * L::of(b0) + PELK_LOAD(T, t + kTail) * L::of(b1)) +
                                PELK_LOAD(T, t + 2 * kTail) * L::of(b2)) +
                               PELK_LOAD(T, t + 3 * kTail) * L::of(b3));
            }
        }
    }
#pragma GCC unroll 8
    for (uint32_t k = 0; k < kPanels; ++k) PELK_STORE(out + kPanelRows * k, sum[k]);
    if (kTail != 0) PELK_STORE(out + kPanelRows * kPanels, tail);
}

// The packed fixed-point pass: lanes across the sixteen rows of a panel,
// each term's weights of those rows one aligned vector, multiplied by the
// broadcast source value and shifted on their own, as every term of the
// row-major kernel is (the sums wrap, so the order of the terms does not
// matter). kPanels panels share each broadcast, and so does a narrower tail
// panel of kTail rows (four or eight; 0 for none).
constexpr uint32_t kFixedPanelRows = pelk::execution::kPanelRowsOf<int32_t>;
typedef int32_t i32x4 __attribute__((vector_size(16)));

PELK_ALWAYS_INLINE u32x16 broadcast_bits(uint32_t v) {
    const u32x4 one = {v};
    return __builtin_shufflevector(one, one, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

template <uint32_t kTail>
struct FixedTailLanes {
    typedef u32x4 type;
    typedef i32x4 count;
    static PELK_ALWAYS_INLINE type of(const u32x16 &b) { return __builtin_shufflevector(b, b, 0, 1, 2, 3); }
};
template <>
struct FixedTailLanes<8> {
    typedef u32x8 type;
    typedef i32x8 count;
    static PELK_ALWAYS_INLINE type of(const u32x16 &b) {
        return __builtin_shufflevector(b, b, 0, 1, 2, 3, 4, 5, 6, 7);
    }
};

template <uint32_t kPanels, uint32_t kTail = 0>
PELK_ALWAYS_INLINE void panel_block(const int32_t *panel, size_t panel_size, const Run<int32_t> *runs,
                                    uint32_t run_count, uint32_t decimal_point, int32_t *out) {
    typedef FixedTailLanes<kTail> L;
    typedef typename L::type T;
    const i32x16 shift = i32x16{} + static_cast<int32_t>(decimal_point);
    const typename L::count tail_shift = typename L::count{} + static_cast<int32_t>(decimal_point);
    u32x16 sum[kPanels > 0 ? kPanels : 1] = {};
    T tail = {};
    const int32_t *tail_panel = panel + kPanels * panel_size;
    for (uint32_t r = 0; r < run_count; ++r) {
        const uint32_t *x = reinterpret_cast<const uint32_t *>(runs[r].values);
        const uint32_t n = runs[r].length;
        const int32_t *w = panel + static_cast<size_t>(runs[r].offset) * kFixedPanelRows;
        const int32_t *u = tail_panel + static_cast<size_t>(runs[r].offset) * kTail;
        for (uint32_t j = 0; j < n; ++j) {
            const u32x16 b = broadcast_bits(x[j]);
#pragma GCC unroll 8
            for (uint32_t k = 0; k < kPanels; ++k)
                sum[k] += pelk::fixed_product_bits<i32x16>(
                    PELK_LOAD(u32x16, w + k * panel_size + static_cast<size_t>(j) * kFixedPanelRows), b, shift);
            if (kTail != 0)
                tail += pelk::fixed_product_bits<typename L::count>(
                    PELK_LOAD(T, u + static_cast<size_t>(j) * kTail), L::of(b), tail_shift);
        }
    }
#pragma GCC unroll 8
    for (uint32_t k = 0; k < kPanels; ++k) PELK_STORE(out + kFixedPanelRows * k, sum[k]);
    if (kTail != 0) PELK_STORE(out + kFixedPanelRows * kPanels, tail);
}

// The whole panels left after the blocks (up to four) and the tail panel
// of kTail rows (0 for none) in one block: a panel alone would wait on its
// sums' additions.
template <uint32_t kTail, typename Value>
PELK_ALWAYS_INLINE void last_panels(const Value *first, size_t panel_size, uint32_t whole, const Run<Value> *runs,
                                    uint32_t run_count, uint32_t decimal_point, Value *rest) {
    switch (whole) {
        case 0: panel_block<0, kTail>(first, panel_size, runs, run_count, decimal_point, rest); break;
        case 1: panel_block<1, kTail>(first, panel_size, runs, run_count, decimal_point, rest); break;
        case 2: panel_block<2, kTail>(first, panel_size, runs, run_count, decimal_point, rest); break;
        case 3: panel_block<3, kTail>(first, panel_size, runs, run_count, decimal_point, rest); break;
        default:
            // Four whole panels come only with a tail padded to a whole one.
            if constexpr (kTail == 0) panel_block<4>(first, panel_size, runs, run_count, decimal_point, rest);
            break;
    }
}

// The packed pass of either value type: the panels kBlock at a time (a long
// layer's blocks in either order, as long_layer_backwards has it, from the
// size at which the row-major kernels of the same type alternate), then four
// at a time, then the rest in one block. With 512-bit vectors a block of
// eight panels keeps its sums in eight registers; with narrower ones (two
// or four registers per vector) blocks of four.
template <typename Value, uint32_t kBlock>
PELK_ALWAYS_INLINE void packed_sums(const Value *panels, uint32_t stride, uint32_t rows, const Run<Value> *runs,
                                    uint32_t run_count, uint32_t decimal_point, Value *sums) {
    constexpr uint32_t kRows = pelk::execution::kPanelRowsOf<Value>;
    constexpr uint64_t kAlternating = std::is_same_v<Value, double> ? kFirstLevelLayer : kLongLayer;
    const size_t panel_size = static_cast<size_t>(stride) * kRows;
    const uint32_t whole = rows / kRows;
    const uint32_t blocks = whole / kBlock;
    const bool backwards = long_layer_backwards(rows, stride, kAlternating);
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint32_t p = row_block<kBlock>(b, blocks, backwards);
        panel_block<kBlock>(panels + p * panel_size, panel_size, runs, run_count, decimal_point, sums + p * kRows);
    }
    uint32_t p = blocks * kBlock;
    if (kBlock > 4 && whole - p >= 4) {
        panel_block<4>(panels + p * panel_size, panel_size, runs, run_count, decimal_point, sums + p * kRows);
        p += 4;
    }
    if (p * kRows == rows) return;
    // At most three whole panels and a tail of up to a whole panel's rows.
    Value rest[4 * kRows];
    const Value *first = panels + p * panel_size;
    const uint32_t left = whole - p;
    const uint32_t tail = pelk::execution::tail_panel_rows<Value>(rows);
    if (tail == kRows / 4)
        last_panels<kRows / 4>(first, panel_size, left, runs, run_count, decimal_point, rest);
    else if (tail == kRows / 2)
        last_panels<kRows / 2>(first, panel_size, left, runs, run_count, decimal_point, rest);
    else
        // A tail of more rows is a whole panel, padded.
        last_panels<0>(first, panel_size, tail == 0 ? left : left + 1, runs, run_count, decimal_point, rest);
    for (uint32_t l = 0; p * kRows + l < rows; ++l) sums[p * kRows + l] = rest[l];
}

// One overload per configuration's value type; dense_sums picks the one
// that matches pelk_value.
[[maybe_unused]] void sums_for(const double *weights, uint32_t stride, uint32_t rows, const Run<double> *runs,
                               uint32_t run_count, uint32_t, double *sums) {
    pelk::Dispatch<floating_sums, wide_floating_sums>::run(weights, stride, rows, runs, run_count, sums);
}

[[maybe_unused]] void sums_for(const int32_t *weights, uint32_t stride, uint32_t rows, const Run<int32_t> *runs,
                               uint32_t run_count, uint32_t decimal_point, int32_t *sums) {
    pelk::Dispatch<fixed_sums, wide_fixed_sums>::run(weights, stride, rows, runs, run_count, decimal_point, sums);
}

}  // namespace

namespace pelk::execution {

void packed_dense_sums(const double *panels, uint32_t stride, uint32_t rows, const Run<double> *runs,
                       uint32_t run_count, uint32_t, double *sums) {
    if (rows == 0) return;
    pelk::Dispatch<packed_sums<double, 4>, packed_sums<double, 8>>::run(panels, stride, rows, runs, run_count, 0,
                                                                         sums);
}

void packed_dense_sums(const int32_t *panels, uint32_t stride, uint32_t rows, const Run<int32_t> *runs,
                       uint32_t run_count, uint32_t decimal_point, int32_t *sums) {
    if (rows == 0) return;
    pelk::Dispatch<packed_sums<int32_t, 4>, packed_sums<int32_t, 8>>::run(panels, stride, rows, runs, run_count,
                                                                           decimal_point, sums);
}

namespace {

template <typename Value>
void pack_rows_of(const Value *weights, uint32_t stride, uint32_t rows, Value *panels) {
    constexpr uint32_t kWhole = kPanelRowsOf<Value>;
    const uint32_t whole = rows / kWhole;
    for (uint32_t p = 0; p * kWhole < rows; ++p) {
        const uint32_t lanes = p < whole ? kWhole : tail_panel_rows<Value>(rows);
        Value *panel = panels + static_cast<size_t>(p) * kWhole * stride;
        for (uint32_t j = 0; j < stride; ++j)
            for (uint32_t l = 0; l < lanes; ++l) {
                const uint32_t m = p * kWhole + l < rows ? p * kWhole + l : rows - 1;
                panel[static_cast<size_t>(j) * lanes + l] = weights[static_cast<size_t>(m) * stride + j];
            }
    }
}

}  // namespace

void pack_rows(const double *weights, uint32_t stride, uint32_t rows, double *panels) {
    pack_rows_of(weights, stride, rows, panels);
}

void pack_rows(const int32_t *weights, uint32_t stride, uint32_t rows, int32_t *panels) {
    pack_rows_of(weights, stride, rows, panels);
}

void dense_sums(const pelk_value *weights, uint32_t stride, uint32_t rows, const DenseRun *runs, uint32_t run_count,
                uint32_t decimal_point, pelk_value *sums) {
    if (rows == 0) return;
    sums_for(weights, stride, rows, runs, run_count, decimal_point, sums);
}

}  // namespace pelk::execution
