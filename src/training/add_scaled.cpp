// y := y + a * x over arrays, the step that the incremental update, the
// carrying back of error terms and the slope sums of the plain pair loop
// share, alone and over the rows of a layer. Each element is one product and one sum, as in the scalar loops, so
// the vector form rounds exactly as they do; the elements are independent,
// so their order does not matter.

#include <cstdint>

#include "execution/dense_kernels.hpp"
#include "training/training.hpp"

namespace {

typedef double f64x4 __attribute__((vector_size(32)));

inline __attribute__((always_inline)) void add_scaled_body(double *y, double a, const double *x, uint32_t n) {
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        f64x4 y0, y1, x0, x1;
        __builtin_memcpy(&y0, y + i, sizeof y0);
        __builtin_memcpy(&y1, y + i + 4, sizeof y1);
        __builtin_memcpy(&x0, x + i, sizeof x0);
        __builtin_memcpy(&x1, x + i + 4, sizeof x1);
        y0 = y0 + a * x0;
        y1 = y1 + a * x1;
        __builtin_memcpy(y + i, &y0, sizeof y0);
        __builtin_memcpy(y + i + 4, &y1, sizeof y1);
    }
    for (; i < n; ++i) y[i] = y[i] + a * x[i];
}

// Row m of `count` rows: rows[m * stride + i] := ... + factors[m] * x[i].
inline __attribute__((always_inline)) void scale_rows_body(double *rows, uint64_t stride, uint32_t count,
                                                           const double *factors, const double *x, uint32_t n) {
    for (uint32_t m = 0; m < count; ++m) add_scaled_body(rows + m * stride, factors[m], x, n);
}

// y[i] := y[i] + factors[0] * rows[i] + factors[1] * rows[stride + i] + ...,
// each product added on its own, in row order, with the sums in registers.
inline __attribute__((always_inline)) void sum_rows_body(double *y, const double *rows, uint64_t stride, uint32_t count,
                                                         const double *factors, uint32_t n) {
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        f64x4 t0, t1;
        __builtin_memcpy(&t0, y + i, sizeof t0);
        __builtin_memcpy(&t1, y + i + 4, sizeof t1);
        const double *row = rows + i;
        for (uint32_t m = 0; m < count; ++m, row += stride) {
            f64x4 w0, w1;
            __builtin_memcpy(&w0, row, sizeof w0);
            __builtin_memcpy(&w1, row + 4, sizeof w1);
            t0 = t0 + factors[m] * w0;
            t1 = t1 + factors[m] * w1;
        }
        __builtin_memcpy(y + i, &t0, sizeof t0);
        __builtin_memcpy(y + i + 4, &t1, sizeof t1);
    }
    for (; i < n; ++i) {
        double t = y[i];
        for (uint32_t m = 0; m < count; ++m) t = t + factors[m] * rows[m * stride + i];
        y[i] = t;
    }
}

void add_scaled_baseline(double *y, double a, const double *x, uint32_t n) { add_scaled_body(y, a, x, n); }
void scale_rows_baseline(double *rows, uint64_t stride, uint32_t count, const double *factors, const double *x,
                         uint32_t n) {
    scale_rows_body(rows, stride, count, factors, x, n);
}
void sum_rows_baseline(double *y, const double *rows, uint64_t stride, uint32_t count, const double *factors,
                       uint32_t n) {
    sum_rows_body(y, rows, stride, count, factors, n);
}

#if defined(__x86_64__) || defined(__i386__)
#define PELK_HAVE_AVX2_KERNELS 1
__attribute__((target("avx2"))) void add_scaled_avx2(double *y, double a, const double *x, uint32_t n) {
    add_scaled_body(y, a, x, n);
}
__attribute__((target("avx2"))) void scale_rows_avx2(double *rows, uint64_t stride, uint32_t count,
                                                     const double *factors, const double *x, uint32_t n) {
    scale_rows_body(rows, stride, count, factors, x, n);
}
__attribute__((target("avx2"))) void sum_rows_avx2(double *y, const double *rows, uint64_t stride, uint32_t count,
                                                   const double *factors, uint32_t n) {
    sum_rows_body(y, rows, stride, count, factors, n);
}
#endif

}  // namespace

pelk::AddScaled pelk_add_scaled_kernel() {
#ifdef PELK_HAVE_AVX2_KERNELS
    if (pelk::active_instruction_set() == pelk::InstructionSet::avx2) return add_scaled_avx2;
#endif
    return add_scaled_baseline;
}

void pelk_add_scaled(pelk_value *y, pelk_value a, const pelk_value *x, uint32_t n) {
    pelk_add_scaled_kernel()(y, a, x, n);
}

void pelk_add_scaled_rows(pelk_value *rows, uint64_t stride, uint32_t count, const pelk_value *factors,
                          const pelk_value *x, uint32_t n) {
#ifdef PELK_HAVE_AVX2_KERNELS
    if (pelk::active_instruction_set() == pelk::InstructionSet::avx2)
        return scale_rows_avx2(rows, stride, count, factors, x, n);
#endif
    scale_rows_baseline(rows, stride, count, factors, x, n);
}

void pelk_add_weighted_rows(pelk_value *y, const pelk_value *rows, uint64_t stride, uint32_t count,
                            const pelk_value *factors, uint32_t n) {
#ifdef PELK_HAVE_AVX2_KERNELS
    if (pelk::active_instruction_set() == pelk::InstructionSet::avx2)
        return sum_rows_avx2(y, rows, stride, count, factors, n);
#endif
    sum_rows_baseline(y, rows, stride, count, factors, n);
}
