#include "seeding.hpp"

#include "pelk.h"

namespace tool {

// A kept seed replaces the reseeding that a creation does before it draws the
// connections of a sparse network, so the creation, its initial weights and
// every draw after it (weight initialisation from data, shuffles) follow from
// the seed.
void seed_next_network(uint32_t seed) { pelk_set_random_seed(seed); }

void seed_now(uint32_t seed) { pelk_set_random_seed(seed); }

void seed_from_system() { pelk_use_system_random(); }

}  // namespace tool
