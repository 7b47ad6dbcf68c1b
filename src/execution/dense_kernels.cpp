// The forward pass's fully connected layers with several neurons side by
// side. Lanes run across neurons: each lane keeps one neuron's sum and sees
// its terms in the plain loop's order, so the result is the same to the bit.
//
// The bodies are written once with the compiler's generic vectors and
// compiled twice: for the target's baseline instruction set and, on x86, for
// AVX2, chosen at run time. Products and sums stay separate operations (no
// contraction: the build forbids it, and the AVX2 functions do not even
// enable FMA instructions).

#include "execution/dense_kernels.hpp"

#include <atomic>
#include <cstdint>

#include "common/value.hpp"

namespace {

typedef double f64x4 __attribute__((vector_size(32)));
typedef int32_t i32x8 __attribute__((vector_size(32)));
typedef uint32_t u32x8 __attribute__((vector_size(32)));

#define PELK_INLINE inline __attribute__((always_inline))

constexpr uint32_t kRowsPerBlock = 4;

// Unaligned loads. Vectors go through macros rather than returned values:
// the baseline build has no 32-byte registers, and a function returning such
// a vector would have an ABI of its own.
#define PELK_LOAD(type, p)                     \
    __extension__({                            \
        type v_;                               \
        __builtin_memcpy(&v_, (p), sizeof v_); \
        v_;                                    \
    })
#define load_f64x4(p) PELK_LOAD(f64x4, p)
#define load_u32x8(p) PELK_LOAD(u32x8, p)

// One group of four terms of four neurons, added to their sums. The products
// of each row are formed in one vector and then transposed, so that lane l
// holds row l's terms t_i, t_i+1, t_i+2, t_i+3 in four vectors, added in
// that order.
PELK_INLINE void add_group(f64x4 &sum, const double *w0, const double *w1, const double *w2, const double *w3,
                           const f64x4 &v) {
    const f64x4 p0 = load_f64x4(w0) * v;
    const f64x4 p1 = load_f64x4(w1) * v;
    const f64x4 p2 = load_f64x4(w2) * v;
    const f64x4 p3 = load_f64x4(w3) * v;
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
PELK_INLINE void add_leading(f64x4 &sum, const double *w0, const double *w1, const double *w2, const double *w3,
                             const double *x, uint32_t q) {
    for (uint32_t j = q; j > 0; --j) {
        const f64x4 w = {w0[j - 1], w1[j - 1], w2[j - 1], w3[j - 1]};
        sum = sum + w * x[j - 1];
    }
}

// The sums of `kRowsPerBlock` neurons (four or eight), four per vector;
// eight share the loads of the source values.
template <uint32_t kRows>
PELK_INLINE void floating_block(const double *const *row, const pelk::Run<double> *runs, uint32_t run_count,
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
            const f64x4 v = load_f64x4(x + i);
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
PELK_INLINE void fixed_block(const int32_t *const *row, const pelk::Run<int32_t> *runs, uint32_t run_count,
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
            const u32x8 v = load_u32x8(x + i);
            acc0 += reinterpret_cast<u32x8>(reinterpret_cast<i32x8>(load_u32x8(w0 + i) * v) >> shift);
            acc1 += reinterpret_cast<u32x8>(reinterpret_cast<i32x8>(load_u32x8(w1 + i) * v) >> shift);
            acc2 += reinterpret_cast<u32x8>(reinterpret_cast<i32x8>(load_u32x8(w2 + i) * v) >> shift);
            acc3 += reinterpret_cast<u32x8>(reinterpret_cast<i32x8>(load_u32x8(w3 + i) * v) >> shift);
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
PELK_INLINE void block_rows(const Value *weights, uint32_t stride, uint32_t rows, uint32_t r, const Value **row) {
    for (uint32_t l = 0; l < kRowsPerBlock; ++l) {
        const uint32_t m = r + l < rows ? r + l : rows - 1;
        row[l] = weights + static_cast<uint64_t>(m) * stride;
    }
}

PELK_INLINE void floating_sums(const double *weights, uint32_t stride, uint32_t rows, const pelk::Run<double> *runs,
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

PELK_INLINE void fixed_sums(const int32_t *weights, uint32_t stride, uint32_t rows, const pelk::Run<int32_t> *runs,
                            uint32_t run_count, uint32_t decimal_point, int32_t *sums) {
    for (uint32_t r = 0; r < rows; r += kRowsPerBlock) {
        const int32_t *row[kRowsPerBlock];
        block_rows(weights, stride, rows, r, row);
        int32_t out[kRowsPerBlock];
        fixed_block(row, runs, run_count, decimal_point, out);
        for (uint32_t l = 0; l < kRowsPerBlock && r + l < rows; ++l) sums[r + l] = out[l];
    }
}

PELK_INLINE void finish_sigmoids_body(double *values, uint32_t count) {
    const f64x4 one = {1.0, 1.0, 1.0, 1.0};
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const f64x4 e = load_f64x4(values + i);
        const f64x4 y = one / (e + one);
        __builtin_memcpy(values + i, &y, sizeof y);
    }
    for (; i < count; ++i) values[i] = 1.0 / (values[i] + 1.0);
}

void finish_sigmoids_baseline(double *values, uint32_t count) { finish_sigmoids_body(values, count); }

void floating_sums_baseline(const double *weights, uint32_t stride, uint32_t rows, const pelk::Run<double> *runs,
                            uint32_t run_count, double *sums) {
    floating_sums(weights, stride, rows, runs, run_count, sums);
}

void fixed_sums_baseline(const int32_t *weights, uint32_t stride, uint32_t rows, const pelk::Run<int32_t> *runs,
                         uint32_t run_count, uint32_t decimal_point, int32_t *sums) {
    fixed_sums(weights, stride, rows, runs, run_count, decimal_point, sums);
}

#if defined(__x86_64__) || defined(__i386__)
#define PELK_HAVE_AVX2_KERNELS 1

__attribute__((target("avx2"))) void floating_sums_avx2(const double *weights, uint32_t stride, uint32_t rows,
                                                        const pelk::Run<double> *runs, uint32_t run_count,
                                                        double *sums) {
    floating_sums(weights, stride, rows, runs, run_count, sums);
}

__attribute__((target("avx2"))) void fixed_sums_avx2(const int32_t *weights, uint32_t stride, uint32_t rows,
                                                     const pelk::Run<int32_t> *runs, uint32_t run_count,
                                                     uint32_t decimal_point, int32_t *sums) {
    fixed_sums(weights, stride, rows, runs, run_count, decimal_point, sums);
}

__attribute__((target("avx2"))) void finish_sigmoids_avx2(double *values, uint32_t count) {
    finish_sigmoids_body(values, count);
}
#endif

pelk::InstructionSet detect() {
#ifdef PELK_HAVE_AVX2_KERNELS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return pelk::InstructionSet::avx2;
#endif
    return pelk::InstructionSet::baseline;
}

std::atomic<uint32_t> instruction_set_limit{UINT32_MAX};

// One overload per configuration's value type; dense_sums picks the one
// that matches pelk_value.
[[maybe_unused]] void sums_for(const double *weights, uint32_t stride, uint32_t rows, const pelk::Run<double> *runs,
                               uint32_t run_count, uint32_t, double *sums) {
#ifdef PELK_HAVE_AVX2_KERNELS
    if (pelk::active_instruction_set() == pelk::InstructionSet::avx2)
        return floating_sums_avx2(weights, stride, rows, runs, run_count, sums);
#endif
    floating_sums_baseline(weights, stride, rows, runs, run_count, sums);
}

[[maybe_unused]] void sums_for(const int32_t *weights, uint32_t stride, uint32_t rows, const pelk::Run<int32_t> *runs,
                               uint32_t run_count, uint32_t decimal_point, int32_t *sums) {
#ifdef PELK_HAVE_AVX2_KERNELS
    if (pelk::active_instruction_set() == pelk::InstructionSet::avx2)
        return fixed_sums_avx2(weights, stride, rows, runs, run_count, decimal_point, sums);
#endif
    fixed_sums_baseline(weights, stride, rows, runs, run_count, decimal_point, sums);
}

[[maybe_unused]] void finish_for(double *values, uint32_t count) {
#ifdef PELK_HAVE_AVX2_KERNELS
    if (pelk::active_instruction_set() == pelk::InstructionSet::avx2) return finish_sigmoids_avx2(values, count);
#endif
    finish_sigmoids_baseline(values, count);
}

[[maybe_unused]] void finish_for(int32_t *, uint32_t) {}

}  // namespace

namespace pelk {

InstructionSet detected_instruction_set() {
    static const InstructionSet detected = detect();
    return detected;
}

InstructionSet active_instruction_set() {
    const uint32_t detected = static_cast<uint32_t>(detected_instruction_set());
    const uint32_t limit = instruction_set_limit.load(std::memory_order_relaxed);
    return static_cast<InstructionSet>(limit < detected ? limit : detected);
}

void limit_instruction_set(InstructionSet limit) {
    instruction_set_limit.store(static_cast<uint32_t>(limit), std::memory_order_relaxed);
}

void dense_sums(const pelk_value *weights, uint32_t stride, uint32_t rows, const DenseRun *runs, uint32_t run_count,
                uint32_t decimal_point, pelk_value *sums) {
    if (rows == 0) return;
    sums_for(weights, stride, rows, runs, run_count, decimal_point, sums);
}

void finish_sigmoids(pelk_value *values, uint32_t count) { finish_for(values, count); }

}  // namespace pelk
