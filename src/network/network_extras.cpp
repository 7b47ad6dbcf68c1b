/*
 * Gives a new network's extras their starting values and checks at compile time the layout that
 * lets extras_of cast a record pointer to the whole block.
 */
#include "network/network_extras.hpp"

#include <cstddef>
#include <type_traits>

namespace pelk::network {

static_assert(offsetof(NetworkWithExtras, record) == 0 && offsetof(execution::RecordWithPacking, net) == 0,
              "the record's address is the block's");
static_assert(std::is_standard_layout_v<NetworkWithExtras>, "a plain block");

void init_extras(NetworkExtras *extras) {
    extras->adam_step_size = 0.001f;
    extras->adam_beta1 = 0.9f;
    extras->adam_beta2 = 0.999f;
    extras->adam_epsilon = 1e-8f;
    extras->batch_size = 32;
    // Zero updates so far, and b^0 is 1.
    extras->adam_beta1_power = 1.0;
    extras->adam_beta2_power = 1.0;
    extras->cross_entropy_sum = 0.0;
}

}  // namespace pelk::network
