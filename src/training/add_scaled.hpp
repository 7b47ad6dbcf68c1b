// y := y + a * x over arrays, alone and over the rows of a layer, in vectors.
#pragma once

#include <cstdint>

#include "pelk.h"

namespace pelk::training {

// y[i] := y[i] + a * x[i] for i < n (y and x do not overlap): the kernel for
// the instruction set in use, taken once for a loop of calls.
using AddScaled = void (*)(pelk_value *y, pelk_value a, const pelk_value *x, uint32_t n);
AddScaled add_scaled_kernel();

// Over the `count` rows of a layer laid out `stride` apart:
// rows[m * stride + i] := rows[m * stride + i] + factors[m] * x[i] (i < n);
// and y[i] := y[i] + factors[m] * rows[m * stride + i] for m = 0, 1, ... in
// turn, each product added on its own.
void add_scaled_rows(pelk_value *rows, uint64_t stride, uint32_t count, const pelk_value *factors,
                     const pelk_value *x, uint32_t n);
void add_weighted_rows(pelk_value *y, const pelk_value *rows, uint64_t stride, uint32_t count,
                       const pelk_value *factors, uint32_t n);

// Both in one walk over the rows, for a layer whose sources take their terms
// from this layer alone: carried[i] := 0 + terms[0] * rows[i] + terms[1] *
// rows[stride + i] + ... with the weights as they were, while rows[m * stride
// + i] := rows[m * stride + i] + deltas[m] * x[i]. The same bits as
// add_weighted_rows into zeroed terms followed by add_scaled_rows.
void carry_and_scale_rows(pelk_value *rows, uint64_t stride, uint32_t count, const pelk_value *terms,
                          const pelk_value *deltas, const pelk_value *x, uint32_t n, pelk_value *carried);

}  // namespace pelk::training
