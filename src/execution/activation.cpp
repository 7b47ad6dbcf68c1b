#include "execution/activation.hpp"
#include "execution/stepwise.hpp"

#include <cmath>
#include <cstdint>

#include "common/value.hpp"

namespace {

constexpr const char *kFunctionNames[] = {
    "PELK_LINEAR",
    "PELK_THRESHOLD",
    "PELK_THRESHOLD_SYMMETRIC",
    "PELK_SIGMOID",
    "PELK_SIGMOID_STEPWISE",
    "PELK_SIGMOID_SYMMETRIC",
    "PELK_SIGMOID_SYMMETRIC_STEPWISE",
    "PELK_GAUSSIAN",
    "PELK_GAUSSIAN_STEPWISE",
    "PELK_ELLIOT",
    "PELK_ELLIOT_SYMMETRIC",
};
constexpr uint32_t kFunctionCount = sizeof(kFunctionNames) / sizeof(kFunctionNames[0]);
static_assert(kFunctionCount == PELK_ELLIOT_SYMMETRIC + 1, "one name per activation function");

bool has_table(uint32_t function) { return function >= PELK_SIGMOID && function <= PELK_SIGMOID_SYMMETRIC_STEPWISE; }
bool is_symmetric(uint32_t function) { return function >= PELK_SIGMOID_SYMMETRIC; }

// Floating tables: the results are fixed fractions of the curve; the
// breakpoints are where the exact sigmoid of this steepness reaches them. The
// exact sigmoid never looks at its breakpoints, so they are left alone.
void rebuild_floating(uint32_t function, double steepness, pelk_value *results, pelk_value *values) {
    static constexpr double kSigmoid[6] = {0.005, 0.05, 0.25, 0.75, 0.95, 0.995};
    static constexpr double kSymmetric[6] = {-0.99, -0.9, -0.5, 0.5, 0.9, 0.99};
    const double *y = is_symmetric(function) ? kSymmetric : kSigmoid;
    for (int i = 0; i < 6; ++i) results[i] = static_cast<pelk_value>(y[i]);
    if (function == PELK_SIGMOID) return;
    for (int i = 0; i < 6; ++i) {
        const double h = is_symmetric(function) ? (1.0 - y[i]) / (y[i] + 1.0) : 1.0 / y[i] - 1.0;
        values[i] = static_cast<pelk_value>((std::log(h) / -2.0) / steepness);
    }
}

// Fixed-point tables, in raw units. Every sigmoid is evaluated through its
// table here, so all four get breakpoints. A result of 0 or +-multiplier (small
// multipliers) or a steepness of 0 makes a breakpoint infinite or NaN, and a
// tiny steepness makes it huge. Breakpoints are therefore held within
// +-2^29 (NaN becomes 0): then every spacing and every distance inside a
// segment fits 32 bits, and a table built from an infinite breakpoint still
// interpolates sensibly (for multiplier 1 a sum of 0 gives 0) instead of
// wrapping. Tables of ordinary steepness lie far inside that bound.
constexpr double kBreakpointLimit = 536870912.0;

int32_t fixed_breakpoint(double x) {
    if (std::isnan(x)) return 0;
    if (x > kBreakpointLimit) x = kBreakpointLimit;
    if (x < -kBreakpointLimit) x = -kBreakpointLimit;
    return pelk::truncate_to_int32(x);
}

void rebuild_fixed(uint32_t function, double steepness, uint32_t multiplier, pelk_value *results,
                   pelk_value *values) {
    int32_t raw_results[6];
    int32_t raw_values[6];
    pelk::build_fixed_stepwise_table(function, steepness, multiplier, raw_results, raw_values);
    for (int i = 0; i < 6; ++i) {
        results[i] = static_cast<pelk_value>(raw_results[i]);
        values[i] = static_cast<pelk_value>(raw_values[i]);
    }
}

void rebuild(const pelk_network *net, uint32_t function, pelk_value steepness, pelk_value *results,
             pelk_value *values) {
    if (!has_table(function)) return;
    if constexpr (pelk::kFixed)
        rebuild_fixed(function, static_cast<double>(steepness), pelk::multiplier_of(net), results, values);
    else
        rebuild_floating(function, static_cast<double>(steepness), results, values);
}


// The exact sigmoids, in this order of operations: -2 * s, times the sum,
// the exponential, plus 1, the division. An overflowing exponential gives the
// lower limit.
double exact_sigmoid(double steepness, double sum) { return 1.0 / (std::exp((-2.0 * steepness) * sum) + 1.0); }
double exact_symmetric_sigmoid(double steepness, double sum) {
    return 2.0 / (std::exp((-2.0 * steepness) * sum) + 1.0) - 1.0;
}

pelk_activation_setting setting_of(uint32_t function, pelk_value steepness, const pelk_value *results,
                                   const pelk_value *values) {
    pelk_activation_setting setting{};
    setting.function = function;
    setting.steepness = steepness;
    for (int i = 0; i < 6; ++i) {
        setting.results[i] = results[i];
        setting.values[i] = values[i];
    }
    return setting;
}

}  // namespace

void pelk::build_fixed_stepwise_table(uint32_t function, double steepness, uint32_t multiplier, int32_t results[6],
                                      int32_t values[6]) {
    const double m = static_cast<double>(multiplier);
    double y[6];
    if (is_symmetric(function)) {
        // The lower half rounds by adding 0.5 too, so it does not mirror the
        // upper half (-252 against 253 for multiplier 256).
        y[0] = std::trunc(m / 100 - m + 0.5);
        y[1] = std::trunc(m / 10 - m + 0.5);
        y[2] = std::trunc(m / 2 - m + 0.5);
        y[3] = m - std::trunc(m / 2 + 0.5);
        y[4] = m - std::trunc(m / 10 + 0.5);
        y[5] = m - std::trunc(m / 100 + 0.5);
    } else {
        y[0] = std::trunc(m / 200 + 0.5);
        y[1] = std::trunc(m / 20 + 0.5);
        y[2] = std::trunc(m / 4 + 0.5);
        y[3] = m - std::trunc(m / 4 + 0.5);
        y[4] = m - std::trunc(m / 20 + 0.5);
        y[5] = m - std::trunc(m / 200 + 0.5);
    }
    for (int i = 0; i < 6; ++i) results[i] = pelk::truncate_to_int32(y[i]);
    for (int i = 0; i < 6; ++i) {
        const double r = static_cast<double>(results[i]);
        const double h = is_symmetric(function) ? (m - r) / (r + m) : m / r - 1.0;
        values[i] = fixed_breakpoint((((std::log(h) * m) / -2.0) * m) / steepness);
    }
}

void pelk_rebuild_stepwise_hidden(pelk_network *net) {
    rebuild(net, net->activation_function_hidden, net->activation_steepness_hidden, net->stepwise_results_hidden,
            net->stepwise_values_hidden);
}

void pelk_rebuild_stepwise_output(pelk_network *net) {
    rebuild(net, net->activation_function_output, net->activation_steepness_output, net->stepwise_results_output,
            net->stepwise_values_output);
}

const char *pelk_activation_function_name(uint32_t function) {
    return function < kFunctionCount ? kFunctionNames[function] : nullptr;
}

bool pelk_activation_step(const pelk_network *net, const pelk_activation_setting &setting, pelk_value sum,
                          pelk_value *value) {
    const pelk_value one = pelk::one_of(net);
    const pelk_value zero = 0;
    switch (setting.function) {
        case PELK_LINEAR:
            // The fixed-point pass has no scaled product for a lone steepness.
            if constexpr (pelk::kFixed) return false;
            *value = setting.steepness * sum;
            return true;
        case PELK_THRESHOLD:
            *value = sum < zero ? zero : one;
            return true;
        case PELK_THRESHOLD_SYMMETRIC:
            *value = sum < zero ? -one : one;
            return true;
        case PELK_SIGMOID:
            if constexpr (pelk::kFixed)
                *value = pelk::stepwise_value(setting, zero, one, sum);
            else
                *value = static_cast<pelk_value>(exact_sigmoid(setting.steepness, sum));
            return true;
        case PELK_SIGMOID_STEPWISE:
            *value = pelk::stepwise_value(setting, zero, one, sum);
            return true;
        case PELK_SIGMOID_SYMMETRIC:
            if constexpr (pelk::kFixed)
                *value = pelk::stepwise_value(setting, -one, one, sum);
            else
                *value = static_cast<pelk_value>(exact_symmetric_sigmoid(setting.steepness, sum));
            return true;
        case PELK_SIGMOID_SYMMETRIC_STEPWISE:
            *value = pelk::stepwise_value(setting, -one, one, sum);
            return true;
        default:
            return false;
    }
}

namespace pelk {

pelk_activation_setting hidden_activation_setting(const pelk_network *net) {
    return setting_of(net->activation_function_hidden, net->activation_steepness_hidden,
                      net->stepwise_results_hidden, net->stepwise_values_hidden);
}

pelk_activation_setting output_activation_setting(const pelk_network *net) {
    return setting_of(net->activation_function_output, net->activation_steepness_output,
                      net->stepwise_results_output, net->stepwise_values_output);
}

}  // namespace pelk
