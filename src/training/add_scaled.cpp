// y := y + a * x over arrays, the step that the incremental update, the
// carrying back of error terms and the slope sums of the plain pair loop
// share, alone and over the rows of a layer. Each element is one product and
// one sum, as in the scalar loops, so the vector form rounds exactly as they
// do; the elements are independent, so their order does not matter.

#include "training/add_scaled.hpp"

#include <cstdint>

#include "common/simd.hpp"

namespace {

using pelk::f64x4;
using pelk::f64x8;

// One row of the scaled step with the stores of its vector loop on 32-byte
// boundaries: the rows of a layer follow each other without gaps, so most of
// them start off such a boundary, and a store across a cache line costs about
// two.
PELK_ALWAYS_INLINE void add_scaled_aligned(double *y, double a, const double *x, uint32_t n) {
    const uintptr_t misalignment = reinterpret_cast<uintptr_t>(y) % sizeof(f64x4);
    uint32_t i = static_cast<uint32_t>((sizeof(f64x4) - misalignment) % sizeof(f64x4) / sizeof(double));
    if (i > n) i = n;
    for (uint32_t j = 0; j < i; ++j) y[j] = y[j] + a * x[j];
    for (; i + 8 <= n; i += 8) {
        const f64x4 y0 = PELK_LOAD_F64X4(y + i) + a * PELK_LOAD_F64X4(x + i);
        const f64x4 y1 = PELK_LOAD_F64X4(y + i + 4) + a * PELK_LOAD_F64X4(x + i + 4);
        PELK_STORE(y + i, y0);
        PELK_STORE(y + i + 4, y1);
    }
    for (; i + 4 <= n; i += 4) PELK_STORE(y + i, PELK_LOAD_F64X4(y + i) + a * PELK_LOAD_F64X4(x + i));
    for (; i < n; ++i) y[i] = y[i] + a * x[i];
}

// Four rows that start equally far from a 32-byte boundary: one head, and
// every vector of x loaded once for the four.
PELK_ALWAYS_INLINE void add_scaled_four_aligned(double *r0, double *r1, double *r2, double *r3, const double *a,
                                                const double *x, uint32_t n) {
    const uintptr_t misalignment = reinterpret_cast<uintptr_t>(r0) % sizeof(f64x4);
    uint32_t i = static_cast<uint32_t>((sizeof(f64x4) - misalignment) % sizeof(f64x4) / sizeof(double));
    if (i > n) i = n;
    const double a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
    for (uint32_t j = 0; j < i; ++j) {
        r0[j] = r0[j] + a0 * x[j];
        r1[j] = r1[j] + a1 * x[j];
        r2[j] = r2[j] + a2 * x[j];
        r3[j] = r3[j] + a3 * x[j];
    }
    for (; i + 4 <= n; i += 4) {
        const f64x4 v = PELK_LOAD_F64X4(x + i);
        PELK_STORE(r0 + i, PELK_LOAD_F64X4(r0 + i) + a0 * v);
        PELK_STORE(r1 + i, PELK_LOAD_F64X4(r1 + i) + a1 * v);
        PELK_STORE(r2 + i, PELK_LOAD_F64X4(r2 + i) + a2 * v);
        PELK_STORE(r3 + i, PELK_LOAD_F64X4(r3 + i) + a3 * v);
    }
    for (; i < n; ++i) {
        r0[i] = r0[i] + a0 * x[i];
        r1[i] = r1[i] + a1 * x[i];
        r2[i] = r2[i] + a2 * x[i];
        r3[i] = r3[i] + a3 * x[i];
    }
}

// Row m of `count` rows: rows[m * stride + i] := ... + factors[m] * x[i].
// Rows `period` apart start equally far from a 32-byte boundary, so the rows
// go in blocks of 4 * period, four rows of one phase at a time.
PELK_ALWAYS_INLINE void scale_rows_body(double *rows, uint64_t stride, uint32_t count, const double *factors,
                                        const double *x, uint32_t n) {
    constexpr uint64_t kPerVector = sizeof(f64x4) / sizeof(double);
    const uint64_t period = stride % 2 != 0 ? kPerVector : stride % 4 != 0 ? 2 : 1;
    uint32_t m = 0;
    for (; m + 4 * period <= count; m += static_cast<uint32_t>(4 * period)) {
        for (uint64_t r = 0; r < period; ++r) {
            const uint64_t first = m + r;
            double *r0 = rows + first * stride;
            double *r1 = r0 + period * stride;
            double *r2 = r1 + period * stride;
            double *r3 = r2 + period * stride;
            const double a[4] = {factors[first], factors[first + period], factors[first + 2 * period],
                                 factors[first + 3 * period]};
            add_scaled_four_aligned(r0, r1, r2, r3, a, x, n);
        }
    }
    for (; m < count; ++m) add_scaled_aligned(rows + m * stride, factors[m], x, n);
}

// y[i] := y[i] + factors[0] * rows[i] + factors[1] * rows[stride + i] + ...,
// each product added on its own, in row order, with the sums in registers.
PELK_ALWAYS_INLINE void sum_rows_body(double *y, const double *rows, uint64_t stride, uint32_t count,
                                      const double *factors, uint32_t n) {
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        f64x4 t0 = PELK_LOAD_F64X4(y + i);
        f64x4 t1 = PELK_LOAD_F64X4(y + i + 4);
        const double *row = rows + i;
        for (uint32_t m = 0; m < count; ++m, row += stride) {
            t0 = t0 + factors[m] * PELK_LOAD_F64X4(row);
            t1 = t1 + factors[m] * PELK_LOAD_F64X4(row + 4);
        }
        PELK_STORE(y + i, t0);
        PELK_STORE(y + i + 4, t1);
    }
    for (; i < n; ++i) {
        double t = y[i];
        for (uint32_t m = 0; m < count; ++m) t = t + factors[m] * rows[m * stride + i];
        y[i] = t;
    }
}

// Both steps over the same rows in one walk, a block of four vectors of
// columns at a time (four sums in flight): every weight is read for the
// carried sum before its change is stored.
template <typename V>
PELK_ALWAYS_INLINE void carry_and_scale_in(double *rows, uint64_t stride, uint32_t count, const double *terms,
                                           const double *deltas, const double *x, uint32_t n, double *carried) {
    constexpr uint32_t kLanes = sizeof(V) / sizeof(double);
    uint32_t i = 0;
    for (; i + 4 * kLanes <= n; i += 4 * kLanes) {
        const V x0 = PELK_LOAD(V, x + i);
        const V x1 = PELK_LOAD(V, x + i + kLanes);
        const V x2 = PELK_LOAD(V, x + i + 2 * kLanes);
        const V x3 = PELK_LOAD(V, x + i + 3 * kLanes);
        // The sums start from +0.0, as the zeroed terms of the plain loop do.
        V t0 = {}, t1 = {}, t2 = {}, t3 = {};
        double *row = rows + i;
        for (uint32_t m = 0; m < count; ++m, row += stride) {
            const double e = terms[m], d = deltas[m];
            const V w0 = PELK_LOAD(V, row);
            const V w1 = PELK_LOAD(V, row + kLanes);
            const V w2 = PELK_LOAD(V, row + 2 * kLanes);
            const V w3 = PELK_LOAD(V, row + 3 * kLanes);
            t0 = t0 + e * w0;
            t1 = t1 + e * w1;
            t2 = t2 + e * w2;
            t3 = t3 + e * w3;
            PELK_STORE(row, w0 + d * x0);
            PELK_STORE(row + kLanes, w1 + d * x1);
            PELK_STORE(row + 2 * kLanes, w2 + d * x2);
            PELK_STORE(row + 3 * kLanes, w3 + d * x3);
        }
        PELK_STORE(carried + i, t0);
        PELK_STORE(carried + i + kLanes, t1);
        PELK_STORE(carried + i + 2 * kLanes, t2);
        PELK_STORE(carried + i + 3 * kLanes, t3);
    }
    for (; i + kLanes <= n; i += kLanes) {
        const V x0 = PELK_LOAD(V, x + i);
        V t0 = {};
        double *row = rows + i;
        for (uint32_t m = 0; m < count; ++m, row += stride) {
            const V w0 = PELK_LOAD(V, row);
            t0 = t0 + terms[m] * w0;
            PELK_STORE(row, w0 + deltas[m] * x0);
        }
        PELK_STORE(carried + i, t0);
    }
    for (; i < n; ++i) {
        double t = 0.0;
        const double v = x[i];
        double *row = rows + i;
        for (uint32_t m = 0; m < count; ++m, row += stride) {
            const double w = *row;
            t = t + terms[m] * w;
            *row = w + deltas[m] * v;
        }
        carried[i] = t;
    }
}

PELK_ALWAYS_INLINE void carry_and_scale_body(double *rows, uint64_t stride, uint32_t count, const double *terms,
                                             const double *deltas, const double *x, uint32_t n, double *carried) {
    carry_and_scale_in<f64x4>(rows, stride, count, terms, deltas, x, n, carried);
}

PELK_ALWAYS_INLINE void wide_carry_and_scale_body(double *rows, uint64_t stride, uint32_t count, const double *terms,
                                                  const double *deltas, const double *x, uint32_t n,
                                                  double *carried) {
    carry_and_scale_in<f64x8>(rows, stride, count, terms, deltas, x, n, carried);
}

}  // namespace

namespace pelk::training {

AddScaled add_scaled_kernel() { return Dispatch<add_scaled_aligned>::pick(); }

void add_scaled_rows(pelk_value *rows, uint64_t stride, uint32_t count, const pelk_value *factors,
                     const pelk_value *x, uint32_t n) {
    Dispatch<scale_rows_body>::run(rows, stride, count, factors, x, n);
}

void add_weighted_rows(pelk_value *y, const pelk_value *rows, uint64_t stride, uint32_t count,
                       const pelk_value *factors, uint32_t n) {
    Dispatch<sum_rows_body>::run(y, rows, stride, count, factors, n);
}

void carry_and_scale_rows(pelk_value *rows, uint64_t stride, uint32_t count, const pelk_value *terms,
                          const pelk_value *deltas, const pelk_value *x, uint32_t n, pelk_value *carried) {
    Dispatch<carry_and_scale_body, wide_carry_and_scale_body>::run(rows, stride, count, terms, deltas, x, n,
                                                                   carried);
}

}  // namespace pelk::training
