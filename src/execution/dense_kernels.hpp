// Vector kernels of the forward pass over fully connected layers. Every
// kernel computes exactly what the plain loops compute: the same products,
// added in the same order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pelk.h"

namespace pelk::execution {

// A stretch of a neuron's weights, weights[offset .. offset + length), paired
// with the consecutive source values values[0 .. length).
template <typename Value>
struct Run {
    const Value *values;
    uint32_t offset;
    uint32_t length;
};
using DenseRun = Run<pelk_value>;

// Networks of up to this many connections take the plain neuron loop: setting
// up the kernels would cost more than their sums. Whatever computes a pass as
// pelk_run does follows the same line.
inline constexpr uint32_t kSmallNetworkConnections = 64;

// Weighted sums of `rows` neurons whose weights are consecutive rows of
// `stride` weights from `weights`: sums[r] gets row r's terms, run after run,
// as add_terms (sum_order.hpp) adds them.
void dense_sums(const pelk_value *weights, uint32_t stride, uint32_t rows, const DenseRun *runs, uint32_t run_count,
                uint32_t decimal_point, pelk_value *sums);

// The same sums from a layer's packed copy (packed_weights.hpp): panels of
// as many rows as one 64-byte vector holds values (eight doubles, sixteen
// int32), each panel term by term (term j of the panel's rows side by side),
// `stride` terms per row. The rows beyond the last whole panel take a
// narrower panel of a quarter or half of that (or a whole one) that repeats
// the layer's last row in the lanes it does not fill.
template <typename Value>
inline constexpr uint32_t kPanelRowsOf = 64 / sizeof(Value);

template <typename Value>
inline uint32_t tail_panel_rows(uint32_t rows) {
    constexpr uint32_t kWhole = kPanelRowsOf<Value>;
    const uint32_t left = rows % kWhole;
    return left == 0 ? 0 : left <= kWhole / 4 ? kWhole / 4 : left <= kWhole / 2 ? kWhole / 2 : kWhole;
}
template <typename Value>
inline size_t packed_size(uint32_t rows, uint32_t stride) {
    constexpr uint32_t kWhole = kPanelRowsOf<Value>;
    return (static_cast<size_t>(rows / kWhole) * kWhole + tail_panel_rows<Value>(rows)) * stride;
}

void packed_dense_sums(const double *panels, uint32_t stride, uint32_t rows, const Run<double> *runs,
                       uint32_t run_count, uint32_t decimal_point, double *sums);
void packed_dense_sums(const int32_t *panels, uint32_t stride, uint32_t rows, const Run<int32_t> *runs,
                       uint32_t run_count, uint32_t decimal_point, int32_t *sums);

// Writes the panels of `rows` rows of `stride` weights into panels
// (packed_size(rows, stride) values).
void pack_rows(const double *weights, uint32_t stride, uint32_t rows, double *panels);
void pack_rows(const int32_t *weights, uint32_t stride, uint32_t rows, int32_t *panels);

}  // namespace pelk::execution
