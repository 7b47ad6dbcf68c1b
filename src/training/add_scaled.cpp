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

PELK_ALWAYS_INLINE void add_scaled_body(double *y, double a, const double *x, uint32_t n) {
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const f64x4 y0 = PELK_LOAD_F64X4(y + i) + a * PELK_LOAD_F64X4(x + i);
        const f64x4 y1 = PELK_LOAD_F64X4(y + i + 4) + a * PELK_LOAD_F64X4(x + i + 4);
        PELK_STORE(y + i, y0);
        PELK_STORE(y + i + 4, y1);
    }
    for (; i < n; ++i) y[i] = y[i] + a * x[i];
}

// Row m of `count` rows: rows[m * stride + i] := ... + factors[m] * x[i].
PELK_ALWAYS_INLINE void scale_rows_body(double *rows, uint64_t stride, uint32_t count, const double *factors,
                                        const double *x, uint32_t n) {
    for (uint32_t m = 0; m < count; ++m) add_scaled_body(rows + m * stride, factors[m], x, n);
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

}  // namespace

namespace pelk::training {

AddScaled add_scaled_kernel() { return Dispatch<add_scaled_body>::pick(); }

void add_scaled_rows(pelk_value *rows, uint64_t stride, uint32_t count, const pelk_value *factors,
                     const pelk_value *x, uint32_t n) {
    Dispatch<scale_rows_body>::run(rows, stride, count, factors, x, n);
}

void add_weighted_rows(pelk_value *y, const pelk_value *rows, uint64_t stride, uint32_t count,
                       const pelk_value *factors, uint32_t n) {
    Dispatch<sum_rows_body>::run(y, rows, stride, count, factors, n);
}

}  // namespace pelk::training
