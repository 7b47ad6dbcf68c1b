// The first layer of a layered network with its weights by columns: a
// working copy for an epoch of incremental pairs, in which the first layer's
// sums need no transposition and its update can join the next pair's sums.
#pragma once

#include <cstdint>

#include "pelk.h"

namespace pelk::training {

// Columns are padded to a multiple of this many rows (the padding holds 0
// weights and 0 deltas), so that the kernels run whole blocks of two vectors
// only.
inline constexpr uint32_t kColumnRowMultiple = 16;

// `count` columns of `height` weights each (height a multiple of
// kColumnRowMultiple): the weight of row r on source j at columns[j * height
// + r]. sums[r] (r < rows, rows <= height) gets row r's terms
// columns[j * height + r] * x[j], added in the order of add_terms
// (execution/sum_order.hpp), from a sum of 0.
void column_sums(const pelk_value *columns, uint32_t height, uint32_t rows, uint32_t count, const pelk_value *x,
                 pelk_value *sums);

// The same sums after each weight first takes its update, as in one walk:
// columns[j * height + r] := columns[j * height + r] + deltas[r] * updated[j],
// then the (new) weight times x[j] joins sums[r].
void update_and_sum_columns(pelk_value *columns, uint32_t height, uint32_t rows, uint32_t count,
                            const pelk_value *deltas, const pelk_value *updated, const pelk_value *x,
                            pelk_value *sums);

}  // namespace pelk::training
