// Getters and setters of Adam's parameters and of the mini-batch size, which
// live in the network's extras (network_extras.hpp).
#include <cstdint>

#include "common/error_reporting.hpp"
#include "network/network_extras.hpp"
#include "pelk.h"

using pelk::network::extras_of;

float pelk_get_adam_step_size(const pelk_network *net) { return extras_of(net).adam_step_size; }
void pelk_set_adam_step_size(pelk_network *net, float step_size) { extras_of(net).adam_step_size = step_size; }

float pelk_get_adam_beta1(const pelk_network *net) { return extras_of(net).adam_beta1; }
void pelk_set_adam_beta1(pelk_network *net, float beta1) { extras_of(net).adam_beta1 = beta1; }

float pelk_get_adam_beta2(const pelk_network *net) { return extras_of(net).adam_beta2; }
void pelk_set_adam_beta2(pelk_network *net, float beta2) { extras_of(net).adam_beta2 = beta2; }

float pelk_get_adam_epsilon(const pelk_network *net) { return extras_of(net).adam_epsilon; }
void pelk_set_adam_epsilon(pelk_network *net, float epsilon) { extras_of(net).adam_epsilon = epsilon; }

uint32_t pelk_get_batch_size(const pelk_network *net) { return extras_of(net).batch_size; }
void pelk_set_batch_size(pelk_network *net, uint32_t batch_size) {
    // A batch of no pairs would never end an epoch.
    if (batch_size == 0) {
        pelk::report_error(pelk::errors_of(net), PELK_E_INVALID_ARGUMENT, "a mini-batch needs at least one pair");
        return;
    }
    extras_of(net).batch_size = batch_size;
}
