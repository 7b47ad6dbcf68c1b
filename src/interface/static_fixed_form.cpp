// The fixed-point form of a network, in memory: the numbers that
// pelk_save_to_fixed writes and a fixed-point library reads back.
#include <cmath>

#include "files/file_format.hpp"
#include "files/fixed_form.hpp"
#include "files/number_text.hpp"
#include "network/network_record.hpp"
#include "pelk_static.h"

namespace {

// The rate that a reader of the written file ends up with: the writer's text
// read back by the reader's own conversion.
float rate_as_read_back(float rate) {
    char text[pelk::files::kNumberTextSize];
    const std::size_t length = pelk::files::format_rate(text, rate);
    float read = 0.0f;
    pelk::files::parse_real(text, text + length, &read);
    return read;
}

}  // namespace

int32_t pelk_static_to_fixed_form(const pelk_network *net, pelk_static_fixed_form *form, int32_t *weights,
                                  uint32_t count) {
    if (weights != nullptr && count != net->total_connections) return -1;
    const uint32_t decimal_point = pelk::files::fixed_decimal_point(net);
    const double m = std::ldexp(1.0, static_cast<int>(decimal_point));
    form->decimal_point = decimal_point;
    form->connection_rate = rate_as_read_back(net->connection_rate);
    form->steepness_hidden = pelk::files::fixed_steepness(net->activation_steepness_hidden, m);
    form->steepness_output = pelk::files::fixed_steepness(net->activation_steepness_output, m);
    if (weights != nullptr) {
        const pelk_value *all = pelk::network::first_weight(net);
        for (uint32_t i = 0; i < count; ++i) weights[i] = pelk::files::fixed_weight(all[i], m);
    }
    return 0;
}
