// The output error step that every training algorithm starts from.
#pragma once

#include "pelk.h"

namespace pelk::training {

// Accumulates the squared differences and sets the output neurons' error
// terms (all other terms 0). Reports PELK_E_NO_MEMORY and does nothing else if
// error_terms cannot be allocated.
void compute_output_error(pelk_network *net, const pelk_value *desired_output);

// The difference desired - y of one output as the error measures it: halved
// for the functions whose error is halved (their range is twice as wide).
inline double output_difference(bool halved, double desired, double y) {
    double difference = desired - y;
    if (halved) difference /= 2;
    return difference;
}

}  // namespace pelk::training
