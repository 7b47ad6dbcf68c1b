// New random weights for an existing network, drawn from the generator as it
// stands (neither operation reseeds it).
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/value.hpp"
#include "network/network_record.hpp"
#include "common/random_source.hpp"
#include "execution/packed_weights.hpp"

namespace {

// A uniform draw stored as a weight: as it is in the floating configuration,
// truncated toward zero to a raw integer in the fixed-point one.
pelk_value weight_from_draw(double min, double max) {
    const double draw = pelk::draw_uniform(min, max);
    if constexpr (pelk::kFixed)
        return static_cast<pelk_value>(pelk::truncate_to_int32(draw));
    else
        return static_cast<pelk_value>(draw);
}

// Narrowing that is defined for every double: beyond the float range the
// result is the infinity of that sign, NaN stays NaN.
float narrow_to_float(double x) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (x > kMax) return std::numeric_limits<float>::infinity();
    if (x < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(x);
}

// Width of the input range as the divisor of the scale. Raw fixed-point
// values are subtracted in 64 bits: the same as their 32-bit difference
// wherever that fits, and never a wrapped, negative spread where it does not.
double input_spread(pelk_value smallest, pelk_value largest) {
    if constexpr (pelk::kFixed)
        return static_cast<double>(static_cast<int64_t>(largest) - static_cast<int64_t>(smallest));
    else
        return static_cast<double>(largest) - static_cast<double>(smallest);
}

}  // namespace

void pelk_randomize_weights(pelk_network *net, pelk_value min_weight, pelk_value max_weight) {
    const pelk::execution::WeightsChanging changing(net);
    pelk_value *weights = pelk::network::first_weight(net);
    if (weights == nullptr) return;
    const auto min = static_cast<double>(min_weight);
    const auto max = static_cast<double>(max_weight);
    for (uint32_t i = 0; i < net->total_connections; ++i) weights[i] = weight_from_draw(min, max);
}

void pelk_init_weights(pelk_network *net, const pelk_train_data *train_data) {
    const pelk::execution::WeightsChanging changing(net);
    // Without a first input there is no range to derive the weights from.
    if (train_data->num_data == 0 || train_data->num_input == 0 || train_data->inputs == nullptr) return;

    pelk_value smallest = train_data->inputs[0][0];
    pelk_value largest = smallest;
    for (uint32_t i = 0; i < train_data->num_data; ++i) {
        for (uint32_t k = 0; k < train_data->num_input; ++k) {
            const pelk_value x = train_data->inputs[i][k];
            if (x < smallest) smallest = x;
            if (x > largest) largest = x;
        }
    }

    // Equal inputs give no spread to divide by; the weights are left as they
    // are rather than turned into infinities and NaNs.
    const double spread = input_spread(smallest, largest);
    if (spread == 0.0) return;

    // Non-bias neurons of the hidden layers.
    const uint64_t not_hidden =
        static_cast<uint64_t>(net->num_input) + net->num_output + pelk::num_layers(net);
    const uint64_t hidden = net->total_neurons > not_hidden ? net->total_neurons - not_hidden : 0;

    // 0.7 enters as the float it is stored as, widened (0.699999988079071).
    const double product = static_cast<double>(hidden) * static_cast<double>(0.7f);
    const float scale = narrow_to_float(std::pow(product, 1.0 / static_cast<double>(net->num_input)) / spread);
    const auto wide_scale = static_cast<double>(scale);
    // A spread so small that the scale overflows (a subnormal, 1e-320) is no
    // spread to speak of either: infinite weights would make every output NaN.
    if (!std::isfinite(wide_scale)) return;

    // Fixed point: the upper bounds carry the multiplier, the lower bound of
    // the bias connections does not.
    const double upper = pelk::kFixed ? static_cast<double>(pelk::multiplier_of(net)) * wide_scale : wide_scale;

    for (pelk_layer *layer = net->layer_begin + 1; layer != net->layer_end; ++layer) {
        const pelk_neuron *bias = (layer - 1)->neuron_end - 1;
        for (pelk_neuron *d = layer->neuron_begin; d + 1 < layer->neuron_end; ++d) {
            for (uint32_t j = 0; j < d->connection_count; ++j) {
                // The bias connection is found by its source: it is the first
                // connection of a sparse neuron and the last of the others.
                if (d->sources[j] == bias)
                    d->weights[j] = weight_from_draw(-wide_scale, upper);
                else
                    d->weights[j] = weight_from_draw(0.0, upper);
            }
        }
    }
}
