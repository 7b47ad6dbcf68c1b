// Quickprop: a step towards the minimum of the parabola through the current
// and the previous slope of each connection, limited in growth.

#include "training/quickprop.hpp"

#include <cmath>
#include <cstdint>

#include "network/network_record.hpp"

namespace {

// Previous steps within this bound count as no step: the connection then
// takes a plain gradient step.
constexpr double kStepBound = 0.001;

// prev_step * slope / (prev_slope - slope). Equal slopes give no curvature
// (a zero divisor), and a divisor close to zero can overflow; the term is then
// 0, so the connection takes only its gradient part this epoch and a plain
// gradient step the next. (The growth limit mu * prev_step would be the other
// candidate, but with two zero slopes it would let a connection without any
// gradient grow its step by mu every epoch.)
double parabola_term(double previous_step, double previous_slope, double slope) {
    const double term = previous_step * slope / (previous_slope - slope);
    return std::isfinite(term) ? term : 0.0;
}

}  // namespace

namespace pelk::training {

void apply_quickprop_update(pelk_network *net, uint32_t num_data) {
    pelk_value *weights = pelk::network::first_weight(net);
    pelk_value *slopes = net->slopes;
    pelk_value *previous_steps = net->previous_steps;
    pelk_value *previous_slopes = net->previous_slopes;
    if (weights == nullptr || slopes == nullptr || previous_steps == nullptr || previous_slopes == nullptr) return;

    // Without pairs the gradient factor would be the learning rate divided by
    // 0: nothing moves, and the slopes are cleared as after any update.
    if (num_data == 0) {
        for (uint32_t k = 0; k < net->total_connections; ++k) slopes[k] = 0.0;
        return;
    }

    const double epsilon =
        static_cast<double>(static_cast<float>(static_cast<double>(net->learning_rate) / static_cast<double>(num_data)));
    const double decay = static_cast<double>(net->quickprop_decay);
    const double mu = static_cast<double>(net->quickprop_mu);
    const double shrink = static_cast<double>(static_cast<float>(mu / (mu + 1.0)));

    for (uint32_t k = net->total_connections; k-- > 0;) {
        const double w = weights[k];
        const double previous_step = previous_steps[k];
        const double previous_slope = previous_slopes[k];
        const double slope = decay * w + slopes[k];
        double new_step = 0.0;

        if (previous_step > kStepBound) {
            if (slope > 0) new_step += epsilon * slope;
            if (slope > shrink * previous_slope)
                new_step += mu * previous_step;
            else
                new_step += parabola_term(previous_step, previous_slope, slope);
        } else if (previous_step < -kStepBound) {
            if (slope < 0) new_step += epsilon * slope;
            if (slope < shrink * previous_slope)
                new_step += mu * previous_step;
            else
                new_step += parabola_term(previous_step, previous_slope, slope);
        } else {
            new_step += epsilon * slope;
        }

        previous_steps[k] = new_step;
        weights[k] = w + new_step;
        previous_slopes[k] = slope;
        slopes[k] = 0.0;
    }
}

}  // namespace pelk::training
