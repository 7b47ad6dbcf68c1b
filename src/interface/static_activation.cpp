// The activation-function part of the static interface: the library's own
// table of facts, as plain C values, and the fixed-point stepwise tables.
#include <cmath>
#include <cstring>

#include "common/value.hpp"
#include "execution/activation.hpp"
#include "execution/activation_table.hpp"
#include "pelk_static.h"

// Translates the library's internal activation facts into a plain C struct, and fills stepwise
// tables for fixed-point callers. The public decimal point limit must equal the internal one,
// because the table function clamps to the internal value.
static_assert(PELK_STATIC_MAX_DECIMAL_POINT == pelk::kMaxDecimalPoint, "one limit for the decimal point");

namespace {

using pelk::execution::Range;

double lower_limit(Range range) {
    switch (range) {
        case Range::zero_to_one:
        case Range::non_negative: return 0.0;
        case Range::minus_one_to_one: return -1.0;
        // Leaves the switch for the infinite limit below.
        case Range::unbounded: break;
    }
    return -INFINITY;
}

// A non-negative range is open upwards although its lower limit is 0; the two remaining ranges end
// at 1.
double upper_limit(Range range) { return range == Range::unbounded || range == Range::non_negative ? INFINITY : 1.0; }

}  // namespace

int32_t pelk_static_activation_facts_of(uint32_t function, pelk_static_activation_facts *facts) {
    // Cleared before the lookup, so a function number without a named entry returns -1 with a
    // zeroed struct.
    std::memset(facts, 0, sizeof *facts);
    const pelk::execution::ActivationFacts &f = pelk::execution::activation_facts(function);
    if (f.name == nullptr) return -1;
    facts->name = f.name;
    facts->symmetric = f.range == Range::minus_one_to_one;
    facts->lower = lower_limit(f.range);
    facts->upper = upper_limit(f.range);
    facts->trainable = f.trainable;
    facts->runs_floating = f.runs_floating;
    facts->runs_fixed = f.runs_fixed;
    facts->has_table = f.table != pelk::execution::StepwiseTable::none;
    // Having a table and being evaluated by it are separate facts, the second asked once for each
    // arithmetic.
    facts->table_floating = pelk::execution::evaluated_by_table(function, false);
    facts->table_fixed = pelk::execution::evaluated_by_table(function, true);
    facts->halves_error = f.halves_output_error;
    return 0;
}

void pelk_static_fixed_stepwise_table(uint32_t function, int32_t steepness, uint32_t decimal_point,
                                      int32_t results[6], int32_t values[6]) {
    // What the fixed-point reader builds from the steepness and multiplier it
    // has just read.
    const uint32_t shift = decimal_point <= pelk::kMaxDecimalPoint ? decimal_point : pelk::kMaxDecimalPoint;
    // The multiplier is a power of two: a decimal point of 3 gives 8. Without the clamp, a shift
    // of 32 or more would be undefined for a 32-bit unsigned.
    pelk::execution::build_fixed_stepwise_table(function, static_cast<double>(steepness), 1u << shift, results,
                                                values);
}
