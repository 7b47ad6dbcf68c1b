// Vector kernels of the forward pass over fully connected layers, and the
// choice of instruction set they run with. Every kernel computes exactly what
// the plain loops compute: the same products, added in the same order.
#pragma once

#include <cstdint>

#include "pelk.h"

namespace pelk {

// Instruction sets the kernels are built for, lowest first. The baseline
// kernels use the compiler's generic vectors for the target's own instruction
// set (SSE2 on every x86-64), so they compile and run everywhere.
enum class InstructionSet : uint32_t { baseline = 0, avx2 = 1 };

// The best set this processor has, found once.
InstructionSet detected_instruction_set();

// The set the kernels use: the detected one unless a test lowered it.
InstructionSet active_instruction_set();

// Test hook: use at most this set from now on (a set above the detected one
// means the detected one).
void limit_instruction_set(InstructionSet limit);

// A stretch of a neuron's weights, weights[offset .. offset + length), paired
// with the consecutive source values values[0 .. length).
template <typename Value>
struct Run {
    const Value *values;
    uint32_t offset;
    uint32_t length;
};
using DenseRun = Run<pelk_value>;

// Weighted sums of `rows` neurons whose weights are consecutive rows of
// `stride` weights from `weights`: sums[r] gets row r's terms, run after run.
// Floating point adds every run to the sum in the forward pass's order (the
// leading length mod 4 terms one at a time from the highest index down, then
// groups of four added among themselves first); fixed point shifts every
// product right by decimal_point and wraps.
void dense_sums(const pelk_value *weights, uint32_t stride, uint32_t rows, const DenseRun *runs, uint32_t run_count,
                uint32_t decimal_point, pelk_value *sums);

// Floating point: values[i] := 1 / (values[i] + 1), the last two steps of the
// exact sigmoid once the exponentials are in place. Each lane rounds as the
// scalar operations do. (The fixed-point configuration has no use for it.)
void finish_sigmoids(pelk_value *values, uint32_t count);

}  // namespace pelk
