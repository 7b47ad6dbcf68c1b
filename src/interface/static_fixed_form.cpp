// The fixed-point form of a network, in memory: the numbers that
// pelk_save_to_fixed writes and a fixed-point library reads back; and that
// file written with a decimal point chosen by the caller.
#include <cmath>
#include <cstdio>

#include "common/error_reporting.hpp"
#include "common/value.hpp"

#include "files/configuration_file.hpp"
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

// A lower decimal point than the one the weights allow is always safe; a
// higher one could overflow the sums, and the fixed-point configuration's raw
// values have only their own.
bool decimal_point_allowed(uint32_t decimal_point, uint32_t largest) {
    return decimal_point <= largest && (!pelk::kFixed || decimal_point == largest);
}

// The fixed-point form at an allowed decimal point.
int32_t fixed_form_at(const pelk_network *net, uint32_t decimal_point, pelk_static_fixed_form *form,
                      int32_t *weights, uint32_t count) {
    if (weights != nullptr && count != net->total_connections) return -1;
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

}  // namespace

int32_t pelk_static_to_fixed_form(const pelk_network *net, pelk_static_fixed_form *form, int32_t *weights,
                                  uint32_t count) {
    return fixed_form_at(net, pelk::files::fixed_decimal_point(net), form, weights, count);
}

int32_t pelk_static_to_fixed_form_at(const pelk_network *net, uint32_t decimal_point, pelk_static_fixed_form *form,
                                     int32_t *weights, uint32_t count) {
    if (!decimal_point_allowed(decimal_point, pelk::files::fixed_decimal_point(net))) return -1;
    return fixed_form_at(net, decimal_point, form, weights, count);
}

int32_t pelk_static_save_to_fixed_stream_at(pelk_network *net, FILE *stream, uint32_t decimal_point) {
    if (!decimal_point_allowed(decimal_point, pelk::files::fixed_decimal_point(net))) return -1;
    if (stream == nullptr) {
        pelk::report_error(pelk::errors_of(net), PELK_E_OPEN_CONFIG_WRITE, pelk::files::kStreamName);
        return -1;
    }
    pelk::files::write_configuration_text(net, stream, true, decimal_point);
    if (std::ferror(stream) != 0 || std::fflush(stream) != 0) {
        pelk::report_error(pelk::errors_of(net), PELK_E_OPEN_CONFIG_WRITE, pelk::files::kStreamName);
        return -1;
    }
    return static_cast<int32_t>(decimal_point);
}
