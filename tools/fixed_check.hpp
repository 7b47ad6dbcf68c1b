// The check of a conversion to fixed point: the floating network and its
// fixed-point form run on the same pairs, the second exactly as the
// fixed-point library will run it (through the static interface's integer
// pass), and their results compared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pelk.hpp"
#include "pelk_static.h"
#include "scaling.hpp"

namespace tool {

// The numbers of the fixed-point form that pelk_save_to_fixed writes, or
// that form with a lower decimal point.
struct FixedForm {
    pelk_static_fixed_form header{};
    std::vector<int32_t> weights;
    double largest_weight = 0.0;  // in real units, of the floating network
    uint32_t largest_decimal_point = 0;  // what pelk_save_to_fixed chooses
};

// Nothing when decimal_point is above the largest the weights allow.
std::optional<FixedForm> fixed_form_of(const pelk::network &net, std::optional<uint32_t> decimal_point = {});

// The data of the check, read from data_path and brought into the units of
// the network (read from net_path, with its scale record): prints why and
// gives an empty set when it cannot be read or does not fit the network.
pelk::train_data load_data_for(const pelk::network &net, const char *net_path, const std::optional<ScaleRecord> &scale,
                               const char *data_path);

// Why fixed point cannot run this network, or nothing when it can.
std::optional<std::string> fixed_point_obstacle(const pelk::network &net);

struct ConversionCheck {
    uint32_t pairs = 0;
    double largest_difference = 0.0;  // of an output, in the network's real units
    double mse_floating = 0.0, mse_fixed = 0.0;  // per value, real units
    bool class_data = false;
    double accuracy_floating = 0.0, accuracy_fixed = 0.0;  // percent
    uint64_t inputs_out_of_range = 0;
    double worst_input = 0.0;
};

// Runs both forms over data (in the network's units).
ConversionCheck check_conversion(pelk::network &net, const FixedForm &form, const pelk::train_data &data);

// The loss allowed: percentage points of accuracy for class data, percent of
// mean square error otherwise. Prints the comparison on standard output;
// when the loss is larger, explains on standard error and gives false.
bool report_conversion_check(const ConversionCheck &check, const FixedForm &form, const char *data_path,
                             std::optional<double> max_loss);

}  // namespace tool
