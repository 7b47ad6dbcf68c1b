// The library's one pseudo-random generator: a 15-bit linear congruential
// generator with one state per thread.
#pragma once

#include <cstdint>

#include "pelk.h"

namespace pelk {

// Seeds the calling thread's generator from /dev/urandom, or from the clock's
// microseconds where that device cannot be opened. Does nothing while the
// thread keeps a seed of its own (pelk_set_random_seed).
void init_random_source();

// Sets the calling thread's generator state (seeding without a device read).
void seed_random(uint32_t seed);

// Seeds the calling thread's generator from the device or the clock, even
// while it keeps a seed of its own.
void seed_from_system();

// Next draw of the generator: 0 to 32767.
uint32_t random_next();

// Current time of day: seconds since 1970 and the microseconds within them.
struct ClockReading {
    int32_t seconds;
    int32_t microseconds;
};
ClockReading read_clock();

// min + r * (max - min) / 32768 with r the next draw, in double precision.
double draw_uniform(double min, double max);

// A position from 0 to n - 1 (n >= 1): the next draw modulo n where one draw
// reaches every position (n <= 32768), so that results there are those of a
// single draw. A larger n takes three draws joined into 45 bits, modulo n:
// every position is then reached, none more than 1 + 2^-13 times as often
// as another.
uint32_t random_below(uint32_t n);

// Index among n candidates, the uniform draw over [0, n - 1] rounded half up
// (the first and last index half as likely as the others). One draw reaches
// every index while the step (n - 1) / 32768 is at most one half; beyond
// that the last index and, past 32769, others in between could never come,
// so such an n takes a 45-bit draw (three steps of the generator).
uint32_t random_index_rounded(uint32_t n);

// Initial weight of a new connection: in [-0.1, 0.1) (floating), or the
// truncated draw between -(multiplier / 10) and multiplier / 10 (fixed point).
pelk_value initial_weight(const pelk_network *net);

}  // namespace pelk
