#include "common/random_source.hpp"

#include <chrono>
#include <cstdio>

#include "common/value.hpp"

namespace {

// One state per thread; a thread that never seeded starts from 1.
thread_local uint32_t generator_state = 1;
// Set by pelk_set_random_seed: the creators then draw on from the caller's
// seed instead of reseeding.
thread_local bool seed_kept = false;

}  // namespace

void pelk::seed_random(uint32_t seed) { generator_state = seed; }

void pelk_set_random_seed(uint32_t seed) {
    pelk::seed_random(seed);
    seed_kept = true;
}

void pelk_use_system_random(void) {
    seed_kept = false;
    pelk::seed_from_system();
}

uint32_t pelk::random_next() {
    generator_state = generator_state * 214013u + 2531011u;
    return (generator_state >> 16) & 0x7FFFu;
}

pelk::ClockReading pelk::read_clock() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
    return {static_cast<int32_t>(micros / 1000000), static_cast<int32_t>(micros % 1000000)};
}

void pelk::init_random_source() {
    if (!seed_kept) pelk::seed_from_system();
}

void pelk::seed_from_system() {
    // A device that opens but yields fewer than 4 bytes leaves the seed at 0
    // (never uninitialised).
    uint32_t seed = 0;
    if (FILE *device = std::fopen("/dev/urandom", "r"); device != nullptr) {
        if (std::fread(&seed, sizeof seed, 1, device) != 1) seed = 0;
        std::fclose(device);
    } else {
        seed = static_cast<uint32_t>(pelk::read_clock().microseconds);
    }
    pelk::seed_random(seed);
}

double pelk::draw_uniform(double min, double max) {
    const double range = max - min;
    const double r = static_cast<double>(pelk::random_next());
    return r * range / 32768.0 + min;
}

namespace {

// Three draws as one 45-bit number, the first draw the most significant.
uint64_t wide_draw() {
    uint64_t r = pelk::random_next();
    r = (r << 15) | pelk::random_next();
    return (r << 15) | pelk::random_next();
}

constexpr double kWideDrawRange = 35184372088832.0;  // 2^45

}  // namespace

uint32_t pelk::random_below(uint32_t n) {
    if (n <= 32768u) return pelk::random_next() % n;
    return static_cast<uint32_t>(wide_draw() % n);
}

uint32_t pelk::random_index_rounded(uint32_t n) {
    const double last = static_cast<double>(n - 1);
    if (n - 1 <= 16384u) return static_cast<uint32_t>(pelk::draw_uniform(0.0, last) + 0.5);
    // r * last / 2^45 < last, so the rounded index stays below n.
    return static_cast<uint32_t>(static_cast<double>(wide_draw()) * last / kWideDrawRange + 0.5);
}

pelk_value pelk::initial_weight(const pelk_network *net) {
    if constexpr (pelk::kFixed) {
        // Integer division of the multiplier by 10, then a truncated draw.
        const double bound = static_cast<double>(pelk::multiplier_of(net) / 10);
        return static_cast<pelk_value>(pelk::truncate_to_int32(pelk::draw_uniform(-bound, bound)));
    } else {
        (void)net;
        return static_cast<pelk_value>(pelk::draw_uniform(-0.1, 0.1));
    }
}
