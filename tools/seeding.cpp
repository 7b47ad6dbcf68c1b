#include "seeding.hpp"

#include <cstdint>

// The library's generator, until the interface seeds it.
void pelk_init_random_source();
void pelk_seed_random(uint32_t seed);
void pelk_set_seed_override(uint32_t seed);

namespace tool {

// A creation reseeds the generator from /dev/urandom before it draws the
// connections of a sparse network, so seeding after it would be too late for
// them: the override takes the place of the device read inside the creation.
void seed_next_network(uint32_t seed) { pelk_set_seed_override(seed); }

void seed_now(uint32_t seed) { pelk_seed_random(seed); }

void seed_from_system() { pelk_init_random_source(); }

}  // namespace tool
