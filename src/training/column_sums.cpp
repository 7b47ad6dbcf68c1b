// The first layer's sums over weights by columns. Lanes run across rows, as
// in the layer kernels of the forward pass, but a column holds one source's
// weights of consecutive rows, so one load gives a lane each: every lane sees
// its row's terms in the plain loop's order (the leading terms from the
// highest index down, then groups of four added among themselves first)
// without any shuffle. The update of a weight is the one product and sum of
// the plain update; it is stored before the weight joins the sum.

#include "training/column_sums.hpp"

#include <cstdint>
#include <type_traits>

#include "common/simd.hpp"
#include "execution/sum_order.hpp"

namespace {

using pelk::f64x4;
using pelk::f64x8;

// The columns are written only where the weights are updated.
template <bool kUpdate>
using Columns = std::conditional_t<kUpdate, double *, const double *>;

// One weight of kVectors vectors of rows, updated first when kUpdate.
template <typename V, uint32_t kVectors, bool kUpdate>
PELK_ALWAYS_INLINE void load_column(Columns<kUpdate> column, const V *deltas, double updated, V *w) {
    constexpr uint32_t kLanes = sizeof(V) / sizeof(double);
    for (uint32_t b = 0; b < kVectors; ++b) {
        w[b] = PELK_LOAD(V, column + b * kLanes);
        if constexpr (kUpdate) {
            w[b] = w[b] + deltas[b] * updated;
            PELK_STORE(column + b * kLanes, w[b]);
        }
    }
}

// The sums of kVectors vectors of rows from `columns` (already offset to the
// block's first row); the rows past `keep` are padding and not stored.
template <typename V, uint32_t kVectors, bool kUpdate>
PELK_ALWAYS_INLINE void column_block(Columns<kUpdate> columns, uint32_t height, uint32_t count, const double *deltas,
                                     const double *updated, const double *x, double *sums, uint32_t keep) {
    constexpr uint32_t kLanes = sizeof(V) / sizeof(double);
    V d[kVectors];
    if constexpr (kUpdate)
        for (uint32_t b = 0; b < kVectors; ++b) d[b] = PELK_LOAD(V, deltas + b * kLanes);
    V sum[kVectors] = {};
    const uint32_t q = pelk::execution::leading_terms(count);
    for (uint32_t j = q; j > 0; --j) {
        V w[kVectors];
        load_column<V, kVectors, kUpdate>(columns + static_cast<uint64_t>(j - 1) * height, d,
                                          kUpdate ? updated[j - 1] : 0.0, w);
        for (uint32_t b = 0; b < kVectors; ++b) sum[b] = sum[b] + w[b] * x[j - 1];
    }
    for (uint32_t i = q; i < count; i += 4) {
        const Columns<kUpdate> column = columns + static_cast<uint64_t>(i) * height;
        V w0[kVectors], w1[kVectors], w2[kVectors], w3[kVectors];
        load_column<V, kVectors, kUpdate>(column, d, kUpdate ? updated[i] : 0.0, w0);
        load_column<V, kVectors, kUpdate>(column + height, d, kUpdate ? updated[i + 1] : 0.0, w1);
        load_column<V, kVectors, kUpdate>(column + 2 * static_cast<uint64_t>(height), d,
                                          kUpdate ? updated[i + 2] : 0.0, w2);
        load_column<V, kVectors, kUpdate>(column + 3 * static_cast<uint64_t>(height), d,
                                          kUpdate ? updated[i + 3] : 0.0, w3);
        const double x0 = x[i], x1 = x[i + 1], x2 = x[i + 2], x3 = x[i + 3];
        for (uint32_t b = 0; b < kVectors; ++b)
            sum[b] = sum[b] + (((w0[b] * x0 + w1[b] * x1) + w2[b] * x2) + w3[b] * x3);
    }
    for (uint32_t b = 0; b < kVectors; ++b) {
        if ((b + 1) * kLanes <= keep) {
            PELK_STORE(sums + b * kLanes, sum[b]);
            continue;
        }
        for (uint32_t l = 0; b * kLanes + l < keep; ++l) sums[b * kLanes + l] = sum[b][l];
        break;
    }
}

// Blocks of two vectors of rows, the sums of a block in registers for the
// walk over the columns: each loaded source serves both vectors. (Blocks of
// one vector measured slower with full-width 512-bit vectors, where the walk
// is more bookkeeping than arithmetic; blocks of four slower again.)
template <typename V, bool kUpdate>
PELK_ALWAYS_INLINE void column_rows(Columns<kUpdate> columns, uint32_t height, uint32_t rows, uint32_t count,
                                    const double *deltas, const double *updated, const double *x, double *sums) {
    constexpr uint32_t kVectors = 2;
    constexpr uint32_t kBlock = kVectors * (sizeof(V) / sizeof(double));
    static_assert(pelk::training::kColumnRowMultiple % kBlock == 0, "the padding holds whole blocks");
    for (uint32_t r = 0; r < rows; r += kBlock)
        column_block<V, kVectors, kUpdate>(columns + r, height, count, deltas + r, updated, x, sums + r, rows - r);
}

PELK_ALWAYS_INLINE void sums_body(const double *columns, uint32_t height, uint32_t rows, uint32_t count,
                                  const double *x, double *sums) {
    column_rows<f64x4, false>(columns, height, rows, count, nullptr, nullptr, x, sums);
}

PELK_ALWAYS_INLINE void wide_sums_body(const double *columns, uint32_t height, uint32_t rows, uint32_t count,
                                       const double *x, double *sums) {
    column_rows<f64x8, false>(columns, height, rows, count, nullptr, nullptr, x, sums);
}

PELK_ALWAYS_INLINE void update_and_sum_body(double *columns, uint32_t height, uint32_t rows, uint32_t count,
                                            const double *deltas, const double *updated, const double *x,
                                            double *sums) {
    column_rows<f64x4, true>(columns, height, rows, count, deltas, updated, x, sums);
}

PELK_ALWAYS_INLINE void wide_update_and_sum_body(double *columns, uint32_t height, uint32_t rows, uint32_t count,
                                                 const double *deltas, const double *updated, const double *x,
                                                 double *sums) {
    column_rows<f64x8, true>(columns, height, rows, count, deltas, updated, x, sums);
}

}  // namespace

namespace pelk::training {

void column_sums(const pelk_value *columns, uint32_t height, uint32_t rows, uint32_t count, const pelk_value *x,
                 pelk_value *sums) {
    Dispatch<sums_body, wide_sums_body>::run(columns, height, rows, count, x, sums);
}

void update_and_sum_columns(pelk_value *columns, uint32_t height, uint32_t rows, uint32_t count,
                            const pelk_value *deltas, const pelk_value *updated, const pelk_value *x,
                            pelk_value *sums) {
    Dispatch<update_and_sum_body, wide_update_and_sum_body>::run(columns, height, rows, count, deltas, updated, x,
                                                                 sums);
}

}  // namespace pelk::training
