// RPROP: one adaptive step size per connection, moved by the sign of the
// epoch's slope only.

#include "training/rprop.hpp"

#include <cstdint>

#include "network/network_record.hpp"

namespace {

// Smallest step a connection starts an epoch with, so that a step shrunk to
// 0 (after a sign change) can grow again.
constexpr double kStepFloor = 0.001;

}  // namespace

namespace pelk::training {

void apply_rprop_update(pelk_network *net, uint32_t num_data) {
    (void)num_data;  // the step sizes do not depend on the number of pairs
    pelk_value *weights = pelk::network::first_weight(net);
    pelk_value *slopes = net->slopes;
    pelk_value *previous_steps = net->previous_steps;
    pelk_value *previous_slopes = net->previous_slopes;
    if (weights == nullptr || slopes == nullptr || previous_steps == nullptr || previous_slopes == nullptr) return;

    const double increase_factor = static_cast<double>(net->rprop_increase_factor);
    const double decrease_factor = static_cast<double>(net->rprop_decrease_factor);
    const double delta_min = static_cast<double>(net->rprop_delta_min);
    const double delta_max = static_cast<double>(net->rprop_delta_max);

    for (uint32_t k = net->total_connections; k-- > 0;) {
        double step = previous_steps[k];
        if (!(step > kStepFloor)) step = kStepFloor;

        double slope = slopes[k];
        const double product = previous_slopes[k] * slope;
        double new_step = 0.0;
        if (product > 0) {
            new_step = increase_factor * step;
            if (!(delta_max > new_step)) new_step = delta_max;
        } else if (product < 0) {
            new_step = decrease_factor * step;
            if (!(delta_min < new_step)) new_step = delta_min;
            // The sign changed: the last step jumped over a minimum. Forget
            // this slope so that the next epoch neither grows nor shrinks.
            slope = 0;
        }

        // A positive slope asks for a larger weight (the slopes are formed
        // from desired - actual).
        if (slope < 0)
            weights[k] -= new_step;
        else if (slope > 0)
            weights[k] += new_step;

        previous_steps[k] = new_step;
        previous_slopes[k] = slope;
        slopes[k] = 0.0;
    }
}

}  // namespace pelk::training
