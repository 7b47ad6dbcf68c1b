// The entries of the fixed-point stepwise lanes (stepwise.hpp) for the
// tables a thread evaluated last. Every layer of every pass evaluates its
// table again, mostly the very table of the layer before; building its
// entries (five divisions) each time cost a good part of a small network's
// pass.
#pragma once

#include <cstdint>

#include "execution/stepwise.hpp"

namespace pelk::execution {

// The entries of the table of breakpoints x, results y and limits lower,
// upper: those kept for this table if the calling thread kept them, else
// built now and kept. The key is everything the entries are built from, so
// a table that changed since (another steepness, decimal point or function)
// or another network's table never finds entries that are not its own. Each
// thread keeps its own (the library runs different networks on different
// threads at once); the reference stays valid until the thread's next call.
const StepwiseEntries &cached_stepwise_entries(const int32_t *x, const int32_t *y, int32_t lower, int32_t upper);

}  // namespace pelk::execution
