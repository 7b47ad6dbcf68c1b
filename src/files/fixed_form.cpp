#include "files/fixed_form.hpp"

#include <cmath>

#include "common/value.hpp"

namespace {

// Half of the bits that the largest sum of absolute incoming weights leaves
// over. A sum that is not finite has no such bits (the halving would never
// end); such a network gets 0.
uint32_t choose_decimal_point(const pelk_network *net) {
    double max = 0.0;
    for (const pelk_layer *layer = net->layer_begin + 1; layer != net->layer_end; ++layer) {
        for (const pelk_neuron *neuron = layer->neuron_begin; neuron != layer->neuron_end; ++neuron) {
            if (neuron->weights == nullptr) continue;
            double sum = 0.0;
            for (uint32_t j = 0; j < neuron->connection_count; ++j)
                sum += std::fabs(static_cast<double>(neuron->weights[j]));
            if (!std::isfinite(sum)) return 0;
            if (sum > max) max = sum;
        }
    }

    uint32_t bits = 0;
    while (max >= 1.0) {
        max /= 2.0;
        ++bits;
    }
    return bits <= pelk::kMaxDecimalPoint ? (pelk::kMaxDecimalPoint - bits) / 2 : 0;
}

}  // namespace

uint32_t pelk::files::fixed_decimal_point(const pelk_network *net) {
    return pelk::kFixed ? pelk::decimal_point_of(net) : choose_decimal_point(net);
}
