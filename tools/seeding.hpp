// Seeding of the library's random generator, through the seed functions of
// the public interface.
#pragma once

#include <cstdint>

namespace tool {

// Makes the next network creation seed the generator with `seed` instead of
// the system's entropy, so that its initial weights, its connections (sparse
// networks) and every draw after it (weight initialisation from data,
// shuffles) follow from the seed.
void seed_next_network(uint32_t seed);

// Seeds the generator now, for draws that no creation precedes.
void seed_now(uint32_t seed);

// Seeds the generator from the system's entropy, as a creation does.
void seed_from_system();

}  // namespace tool
