#include "seeding.hpp"

#include <optional>

#include "network/random_source.hpp"

namespace {

// A creation reseeds the generator from /dev/urandom before it draws the
// connections of a sparse network, so seeding after it is too late for them.
// The tool's link wraps the library's seeding call (--wrap), so that a seed
// given here takes the place of the device read inside the creation.
std::optional<uint32_t> pending_seed;

}  // namespace

extern "C" void __real__Z23pelk_init_random_sourcev();

extern "C" void __wrap__Z23pelk_init_random_sourcev() {
    if (pending_seed) {
        pelk_seed_random(*pending_seed);
        pending_seed.reset();
        return;
    }
    __real__Z23pelk_init_random_sourcev();
}

namespace tool {

void seed_next_network(uint32_t seed) { pending_seed = seed; }

void seed_now(uint32_t seed) { pelk_seed_random(seed); }

void seed_from_system() { pelk_init_random_source(); }

}  // namespace tool
