// RPROP: one adaptive step size per connection, moved by the sign of the
// epoch's slope only.

#include "training/rprop.hpp"

#include <cstdint>

#include "common/simd.hpp"
#include "network/network_record.hpp"
#include "training/derivatives.hpp"

namespace {

using pelk::training::splat;

// Smallest step a connection starts an epoch with, so that a step shrunk to
// 0 (after a sign change) can grow again.
constexpr double kStepFloor = 0.001;

struct RpropFactors {
    double increase, decrease, delta_min, delta_max;
};

// The update of one connection, or of a vector of them: every choice a
// select, since the signs of the slopes' products change at random once
// training settles and branches on them mispredict.
template <typename V>
PELK_ALWAYS_INLINE void rprop_step(const RpropFactors &f, V &weight, V &slope, V &previous_step, V &previous_slope) {
    const V zero = splat<V>(0.0);
    const V floor = splat<V>(kStepFloor);
    const V step = previous_step > floor ? previous_step : floor;
    const V product = previous_slope * slope;
    const V grown = splat<V>(f.increase) * step;
    const V larger = splat<V>(f.delta_max) > grown ? grown : splat<V>(f.delta_max);
    const V shrunk = splat<V>(f.decrease) * step;
    const V smaller = splat<V>(f.delta_min) < shrunk ? shrunk : splat<V>(f.delta_min);
    const V new_step = product > zero ? larger : product < zero ? smaller : zero;
    // The sign changed: the last step jumped over a minimum. Forget this
    // slope so that the next epoch neither grows nor shrinks.
    const V kept = product < zero ? zero : slope;
    // A positive slope asks for a larger weight (the slopes are formed from
    // desired - actual).
    weight = kept < zero ? weight - new_step : kept > zero ? weight + new_step : weight;
    previous_step = new_step;
    previous_slope = kept;
    slope = zero;
}

// Each connection's update is its own: vectors over the arrays, the few
// left one by one.
template <typename V>
PELK_ALWAYS_INLINE void rprop_lanes(const RpropFactors &f, double *weights, double *slopes, double *previous_steps,
                                    double *previous_slopes, uint32_t count) {
    constexpr uint32_t kLanes = sizeof(V) / sizeof(double);
    uint32_t k = 0;
    for (; k + kLanes <= count; k += kLanes) {
        V w = PELK_LOAD(V, weights + k), s = PELK_LOAD(V, slopes + k);
        V step = PELK_LOAD(V, previous_steps + k), previous = PELK_LOAD(V, previous_slopes + k);
        rprop_step(f, w, s, step, previous);
        PELK_STORE(weights + k, w);
        PELK_STORE(slopes + k, s);
        PELK_STORE(previous_steps + k, step);
        PELK_STORE(previous_slopes + k, previous);
    }
    for (; k < count; ++k) rprop_step(f, weights[k], slopes[k], previous_steps[k], previous_slopes[k]);
}

PELK_ALWAYS_INLINE void rprop_body(const RpropFactors &f, double *weights, double *slopes, double *previous_steps,
                                   double *previous_slopes, uint32_t count) {
    rprop_lanes<pelk::f64x4>(f, weights, slopes, previous_steps, previous_slopes, count);
}

PELK_ALWAYS_INLINE void wide_rprop_body(const RpropFactors &f, double *weights, double *slopes,
                                        double *previous_steps, double *previous_slopes, uint32_t count) {
    rprop_lanes<pelk::f64x8>(f, weights, slopes, previous_steps, previous_slopes, count);
}

}  // namespace

namespace pelk::training {

void apply_rprop_update(pelk_network *net, uint32_t num_data) {
    (void)num_data;  // the step sizes do not depend on the number of pairs
    pelk_value *weights = pelk::network::first_weight(net);
    pelk_value *slopes = net->slopes;
    pelk_value *previous_steps = net->previous_steps;
    pelk_value *previous_slopes = net->previous_slopes;
    if (weights == nullptr || slopes == nullptr || previous_steps == nullptr || previous_slopes == nullptr) return;

    const RpropFactors factors = {static_cast<double>(net->rprop_increase_factor),
                                  static_cast<double>(net->rprop_decrease_factor),
                                  static_cast<double>(net->rprop_delta_min), static_cast<double>(net->rprop_delta_max)};
    Dispatch<rprop_body, wide_rprop_body>::run(factors, weights, slopes, previous_steps, previous_slopes,
                                               net->total_connections);
}

}  // namespace pelk::training
