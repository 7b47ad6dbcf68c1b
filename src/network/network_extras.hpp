// What a network keeps beyond its public record: parameters and state of the
// newer training facilities. The public record's layout is part of the
// interface, so these live in a block allocated together with it (every
// network is made by pelk::network::new_network_record), found from the record's
// address.
#pragma once

#include <cstdint>

#include "execution/packed_weights.hpp"
#include "pelk.h"

namespace pelk::network {

struct NetworkExtras {
    // Adam and its mini-batches.
    float adam_step_size;
    float adam_beta1;
    float adam_beta2;
    float adam_epsilon;
    uint32_t batch_size;
    // Updates since the last reset, as the running powers b1^t and b2^t.
    double adam_beta1_power;
    double adam_beta2_power;
    // Cross-entropy summed beside the mean square error (same pair count).
    double cross_entropy_sum;
};

// The record, the forward pass's packed weights and the extras, as one
// allocation.
struct NetworkWithExtras {
    execution::RecordWithPacking record;
    NetworkExtras extras;
};

// Sets the extras of a new network to their defaults.
void init_extras(NetworkExtras *extras);

inline NetworkExtras &extras_of(pelk_network *net) { return reinterpret_cast<NetworkWithExtras *>(net)->extras; }
inline const NetworkExtras &extras_of(const pelk_network *net) {
    return reinterpret_cast<const NetworkWithExtras *>(net)->extras;
}

// Adam starts afresh: no update done yet.
inline void reset_adam_powers(pelk_network *net) {
    extras_of(net).adam_beta1_power = 1.0;
    extras_of(net).adam_beta2_power = 1.0;
}

}  // namespace pelk::network
