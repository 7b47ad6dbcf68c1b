#include "execution/activation.hpp"

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "common/simd.hpp"
#include "common/value.hpp"
#include "execution/activation_table.hpp"
#include "execution/exact_sigmoid.hpp"
#include "execution/softmax.hpp"
#include "execution/stepwise.hpp"
#include "execution/stepwise_cache.hpp"

namespace {

using pelk::execution::ActivationSetting;
using pelk::execution::StepwiseTable;

bool has_symmetric_table(uint32_t function) {
    return pelk::execution::activation_facts(function).table == StepwiseTable::symmetric_sigmoid;
}

// A steepness of 0 (or one so small that the quotient overflows) puts the
// breakpoints at infinity, where the middle segment would interpolate
// infinity by infinity to NaN. The exact sigmoid is flat there (0.5, or 0 for
// the symmetric one); breakpoints held at +-2^1020 keep that: every finite
// sum of smaller magnitude falls into the middle segment, at its midpoint to
// the bit below 2^967, and the products of the interpolation stay finite. A steepness of -0 is taken as
// 0, as the exact sigmoid takes it.
constexpr double kFloatingBreakpointLimit = 0x1p1020;

double floating_breakpoint(double x) {
    if (x > kFloatingBreakpointLimit) return kFloatingBreakpointLimit;
    if (x < -kFloatingBreakpointLimit) return -kFloatingBreakpointLimit;
    return x;
}

// Floating tables: the results are fixed fractions of the curve; the
// breakpoints are where the exact sigmoid of this steepness reaches them. The
// exact sigmoid never looks at its breakpoints, so they are left alone.
void rebuild_floating(uint32_t function, double steepness, pelk_value *results, pelk_value *values) {
    if (steepness == 0.0) steepness = 0.0;
    static constexpr double kSigmoid[6] = {0.005, 0.05, 0.25, 0.75, 0.95, 0.995};
    static constexpr double kSymmetric[6] = {-0.99, -0.9, -0.5, 0.5, 0.9, 0.99};
    const bool symmetric = has_symmetric_table(function);
    const double *y = symmetric ? kSymmetric : kSigmoid;
    for (int i = 0; i < 6; ++i) results[i] = static_cast<pelk_value>(y[i]);
    if (function == PELK_SIGMOID) return;
    for (int i = 0; i < 6; ++i) {
        const double h = symmetric ? (1.0 - y[i]) / (y[i] + 1.0) : 1.0 / y[i] - 1.0;
        values[i] = static_cast<pelk_value>(floating_breakpoint((std::log(h) / -2.0) / steepness));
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
    pelk::execution::build_fixed_stepwise_table(function, steepness, multiplier, raw_results, raw_values);
    for (int i = 0; i < 6; ++i) {
        results[i] = static_cast<pelk_value>(raw_results[i]);
        values[i] = static_cast<pelk_value>(raw_values[i]);
    }
}

void rebuild(const pelk_network *net, uint32_t function, pelk_value steepness, pelk_value *results,
             pelk_value *values) {
    if (pelk::execution::activation_facts(function).table == StepwiseTable::none) return;
    if constexpr (pelk::kFixed)
        rebuild_fixed(function, static_cast<double>(steepness), pelk::multiplier_of(net), results, values);
    else
        rebuild_floating(function, static_cast<double>(steepness), results, values);
}

using pelk::execution::sigmoid_exponential;
using pelk::execution::sigmoid_of_exponential;
using pelk::execution::symmetric_sigmoid_of_exponential;

PELK_ALWAYS_INLINE void sigmoids_of_exponentials(double *values, uint32_t count) {
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) PELK_STORE(values + i, sigmoid_of_exponential(PELK_LOAD_F64X4(values + i)));
    for (; i < count; ++i) values[i] = sigmoid_of_exponential(values[i]);
}

// The same with eight divisions per instruction where the divider takes a
// whole 512-bit vector at once.
PELK_ALWAYS_INLINE void wide_sigmoids_of_exponentials(double *values, uint32_t count) {
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) PELK_STORE(values + i, sigmoid_of_exponential(PELK_LOAD_F64X8(values + i)));
    sigmoids_of_exponentials(values + i, count - i);
}

// The floating pass's exact sigmoids over an array: the exponentials one by
// one (the same exp as the step), the rest in vectors or inline. The
// fixed-point configuration evaluates its sigmoids through their tables and
// never gets here.
template <typename Value>
void exact_sigmoids(const ActivationSetting &setting, Value *values, uint32_t count) {
    if constexpr (std::is_floating_point_v<Value>) {
        const pelk::execution::ExpFunction call_exp = pelk::execution::exp_by_address();
        const double factor = pelk::execution::sigmoid_argument_factor(setting.steepness);
        for (uint32_t m = 0; m < count; ++m) values[m] = call_exp(factor * values[m]);
        if (setting.function == PELK_SIGMOID)
            pelk::Dispatch<sigmoids_of_exponentials, wide_sigmoids_of_exponentials>::run(values, count);
        else
            for (uint32_t m = 0; m < count; ++m) values[m] = symmetric_sigmoid_of_exponential(values[m]);
    }
}

// ReLU and leaky ReLU over an array: the steepness times the sum, then the
// cut (or the leak), element by element as activation_step does it.
PELK_ALWAYS_INLINE void relus(double steepness, double *values, uint32_t count) {
    const pelk::f64x4 zero = {0.0, 0.0, 0.0, 0.0};
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const pelk::f64x4 t = steepness * PELK_LOAD_F64X4(values + i);
        PELK_STORE(values + i, t < zero ? zero : t);
    }
    for (; i < count; ++i) {
        const double t = steepness * values[i];
        values[i] = t < 0.0 ? 0.0 : t;
    }
}

PELK_ALWAYS_INLINE void leaky_relus(double steepness, double *values, uint32_t count) {
    const pelk::f64x4 zero = {0.0, 0.0, 0.0, 0.0};
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const pelk::f64x4 t = steepness * PELK_LOAD_F64X4(values + i);
        PELK_STORE(values + i, t > zero ? t : pelk::execution::kLeak * t);
    }
    for (; i < count; ++i) {
        const double t = steepness * values[i];
        values[i] = t > 0.0 ? t : pelk::execution::kLeak * t;
    }
}

// The functions the floating pass evaluates over a whole array at once;
// false for the others (and always in fixed point, whose functions go one
// value at a time or through their tables).
template <typename Value>
bool floating_vector_step(const ActivationSetting &setting, Value *values, uint32_t count) {
    if constexpr (std::is_floating_point_v<Value>) {
        switch (setting.function) {
            case PELK_LINEAR:
                for (uint32_t m = 0; m < count; ++m) values[m] = setting.steepness * values[m];
                return true;
            case PELK_SIGMOID:
            case PELK_SIGMOID_SYMMETRIC:
                exact_sigmoids(setting, values, count);
                return true;
            case PELK_RELU:
                pelk::Dispatch<relus>::run(setting.steepness, values, count);
                return true;
            case PELK_LEAKY_RELU:
                pelk::Dispatch<leaky_relus>::run(setting.steepness, values, count);
                return true;
            case PELK_SOFTMAX:
                pelk::execution::softmax_in_place([values](uint32_t i) -> double & { return values[i]; }, count);
                return true;
            default:
                return false;
        }
    } else {
        (void)setting;
        (void)values;
        (void)count;
        return false;
    }
}

// The fixed-point stepwise tables of kN vectors of sums, read from `sums`,
// written to `values` (stepwise_fixed_lanes); the lanes of a vector whose
// interpolation needs a larger product than the lanes take are taken again
// through the scalar walk. kChecked false: the table's entries have shown
// that no product gets there (StepwiseEntries::within_limit).
template <typename F, typename I, bool kChecked, uint32_t kN>
PELK_ALWAYS_INLINE void fixed_stepwise_vectors(const pelk::execution::StepwiseLanes<F> &table, const int32_t *x,
                                               const int32_t *y, int32_t lower, int32_t upper, const I *sums,
                                               int32_t *values) {
    constexpr uint32_t kLanes = sizeof(I) / sizeof(int32_t);
    F out[kN], magnitude[kN];
    pelk::execution::stepwise_fixed_lanes<F, kChecked, kN>(table, sums, out, magnitude);
    for (uint32_t n = 0; n < kN; ++n) {
        if (!kChecked || pelk::largest_lane(magnitude[n]) < pelk::execution::kStepwiseLanesLimit) {
            PELK_STORE(values + n * kLanes, __builtin_convertvector(out[n], I));
            continue;
        }
        for (uint32_t l = 0; l < kLanes; ++l)
            values[n * kLanes + l] = pelk::execution::stepwise_table_value<int32_t>(x, y, lower, upper, sums[n][l]);
    }
}

template <typename F, typename I, bool kChecked, uint32_t kN>
PELK_ALWAYS_INLINE void fixed_stepwise_in_place(const pelk::execution::StepwiseLanes<F> &table, const int32_t *x,
                                                const int32_t *y, int32_t lower, int32_t upper, int32_t *values) {
    constexpr uint32_t kLanes = sizeof(I) / sizeof(int32_t);
    I sums[kN];
    for (uint32_t n = 0; n < kN; ++n) sums[n] = PELK_LOAD(I, values + n * kLanes);
    fixed_stepwise_vectors<F, I, kChecked, kN>(table, x, y, lower, upper, sums, values);
}

// Pairs of vectors while there are two to take (in the checked form too:
// each vector still goes its own way when it has to). An array that does
// not fill its last vector, but fills one, ends with the vector that ends
// with the array: its sums are read before any value of the array is
// replaced, and its values written after all the others, so that the lanes
// it shares with the vector before it get the same values twice.
template <typename F, typename I, bool kChecked>
PELK_ALWAYS_INLINE void fixed_stepwise_array(const pelk::execution::StepwiseLanes<F> &table, const int32_t *x,
                                             const int32_t *y, int32_t lower, int32_t upper, int32_t *values,
                                             uint32_t count) {
    constexpr uint32_t kLanes = sizeof(I) / sizeof(int32_t);
    if (count < kLanes) {
        int32_t last[kLanes] = {};
        for (uint32_t l = 0; l < count; ++l) last[l] = values[l];
        fixed_stepwise_in_place<F, I, kChecked, 1>(table, x, y, lower, upper, last);
        for (uint32_t l = 0; l < count; ++l) values[l] = last[l];
        return;
    }
    const uint32_t end = count - count % kLanes;
    const I ending = PELK_LOAD(I, values + count - kLanes);
    uint32_t i = 0;
    for (; i + 2 * kLanes <= end; i += 2 * kLanes)
        fixed_stepwise_in_place<F, I, kChecked, 2>(table, x, y, lower, upper, values + i);
    if (i < end) fixed_stepwise_in_place<F, I, kChecked, 1>(table, x, y, lower, upper, values + i);
    if (end < count) fixed_stepwise_vectors<F, I, kChecked, 1>(table, x, y, lower, upper, &ending, values + count - kLanes);
}

template <typename F, typename I>
PELK_ALWAYS_INLINE void fixed_stepwise_lanes(const pelk::execution::StepwiseEntries &entries, const int32_t *x,
                                             const int32_t *y, int32_t lower, int32_t upper, int32_t *values,
                                             uint32_t count) {
    const pelk::execution::StepwiseLanes<F> table = pelk::execution::stepwise_lanes<F>(x, entries);
    if (entries.within_limit)
        fixed_stepwise_array<F, I, false>(table, x, y, lower, upper, values, count);
    else
        fixed_stepwise_array<F, I, true>(table, x, y, lower, upper, values, count);
}

typedef int32_t i32x4 __attribute__((vector_size(16)));

PELK_ALWAYS_INLINE void fixed_stepwise(const pelk::execution::StepwiseEntries &entries, const int32_t *x,
                                       const int32_t *y, int32_t lower, int32_t upper, int32_t *values,
                                       uint32_t count) {
    fixed_stepwise_lanes<pelk::f64x4, i32x4>(entries, x, y, lower, upper, values, count);
}

PELK_ALWAYS_INLINE void wide_fixed_stepwise(const pelk::execution::StepwiseEntries &entries, const int32_t *x,
                                            const int32_t *y, int32_t lower, int32_t upper, int32_t *values,
                                            uint32_t count) {
    fixed_stepwise_lanes<pelk::f64x8, pelk::i32x8>(entries, x, y, lower, upper, values, count);
}

// The tables of the fixed-point configuration through the lanes; false in
// floating point, whose tables go one value at a time.
template <typename Value>
bool fixed_table_step(const ActivationSetting &setting, Value lower, Value upper, Value *values, uint32_t count) {
    if constexpr (std::is_same_v<Value, int32_t>) {
        const pelk::execution::StepwiseEntries &entries =
            pelk::execution::cached_stepwise_entries(setting.values, setting.results, lower, upper);
        pelk::Dispatch<fixed_stepwise, wide_fixed_stepwise>::run(entries, setting.values, setting.results, lower,
                                                                  upper, values, count);
        return true;
    } else {
        (void)setting;
        (void)lower;
        (void)upper;
        (void)values;
        (void)count;
        return false;
    }
}

// Softmax over a layer's neurons or over one pair's lanes (floating only).
template <typename Value>
void softmax_of_lanes(Value *values, uint32_t rows, uint32_t lanes) {
    if constexpr (std::is_floating_point_v<Value>)
        for (uint32_t p = 0; p < lanes; ++p)
            pelk::execution::softmax_in_place([values, p, lanes](uint32_t i) -> double & { return values[i * lanes + p]; },
                                              rows);
}

template <typename Neuron>
void softmax_of_neurons(Neuron *neurons, uint32_t count) {
    if constexpr (std::is_floating_point_v<decltype(neurons->value)>)
        pelk::execution::softmax_in_place([neurons](uint32_t i) -> double & { return neurons[i].value; }, count);
}

pelk_value lower_limit(uint32_t function, pelk_value one) {
    return pelk::execution::activation_facts(function).range == pelk::execution::Range::minus_one_to_one
               ? static_cast<pelk_value>(-one)
               : static_cast<pelk_value>(0);
}

ActivationSetting setting_of(uint32_t function, pelk_value steepness, const pelk_value *results,
                             const pelk_value *values) {
    ActivationSetting setting{};
    setting.function = function;
    setting.steepness = steepness;
    for (int i = 0; i < 6; ++i) {
        setting.results[i] = results[i];
        setting.values[i] = values[i];
    }
    return setting;
}

}  // namespace

namespace pelk::execution {

void build_fixed_stepwise_table(uint32_t function, double steepness, uint32_t multiplier, int32_t results[6],
                                int32_t values[6]) {
    const double m = static_cast<double>(multiplier);
    const bool symmetric = has_symmetric_table(function);
    double y[6];
    if (symmetric) {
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
    for (int i = 0; i < 6; ++i) results[i] = truncate_to_int32(y[i]);
    for (int i = 0; i < 6; ++i) {
        const double r = static_cast<double>(results[i]);
        const double h = symmetric ? (m - r) / (r + m) : m / r - 1.0;
        values[i] = fixed_breakpoint((((std::log(h) * m) / -2.0) * m) / steepness);
    }
}

void rebuild_stepwise_hidden(pelk_network *net) {
    rebuild(net, net->activation_function_hidden, net->activation_steepness_hidden, net->stepwise_results_hidden,
            net->stepwise_values_hidden);
}

void rebuild_stepwise_output(pelk_network *net) {
    rebuild(net, net->activation_function_output, net->activation_steepness_output, net->stepwise_results_output,
            net->stepwise_values_output);
}

bool activation_step(const pelk_network *net, const ActivationSetting &setting, pelk_value sum, pelk_value *value) {
    const uint32_t f = setting.function;
    if (!runs_in(f, kFixed)) return false;
    const pelk_value one = one_of(net);
    const pelk_value zero = 0;
    if (evaluated_by_table(f, kFixed)) {
        *value = stepwise_value(setting, lower_limit(f, one), one, sum);
        return true;
    }
    switch (f) {
        case PELK_LINEAR:
            *value = setting.steepness * sum;
            return true;
        case PELK_THRESHOLD:
            *value = sum < zero ? zero : one;
            return true;
        case PELK_THRESHOLD_SYMMETRIC:
            *value = sum < zero ? -one : one;
            return true;
        case PELK_SIGMOID:
            *value = static_cast<pelk_value>(sigmoid_of_exponential(sigmoid_exponential(setting.steepness, sum)));
            return true;
        case PELK_SIGMOID_SYMMETRIC:
            *value = static_cast<pelk_value>(
                symmetric_sigmoid_of_exponential(sigmoid_exponential(setting.steepness, sum)));
            return true;
        case PELK_RELU:
        case PELK_LEAKY_RELU:
            *value = rectified(f == PELK_LEAKY_RELU, setting.steepness, sum, decimal_point_of(net));
            return true;
        case PELK_SOFTMAX:
            // The sum stays until the layer is complete (finish_layer).
            *value = sum;
            return true;
        default:
            return false;
    }
}

bool activate_values(const pelk_network *net, const ActivationSetting &setting, pelk_value *values, uint32_t count) {
    const uint32_t f = setting.function;
    if (!runs_in(f, kFixed)) return false;
    if (evaluated_by_table(f, kFixed)) {
        const pelk_value one = one_of(net);
        const pelk_value lower = lower_limit(f, one);
        if (fixed_table_step(setting, lower, one, values, count)) return true;
        for (uint32_t m = 0; m < count; ++m) values[m] = stepwise_value(setting, lower, one, values[m]);
        return true;
    }
    if (floating_vector_step(setting, values, count)) return true;
    for (uint32_t m = 0; m < count; ++m) activation_step(net, setting, values[m], &values[m]);
    return true;
}

bool activate_lanes(const pelk_network *net, const ActivationSetting &setting, pelk_value *values, uint32_t rows,
                    uint32_t lanes) {
    if (!activation_facts(setting.function).whole_layer) return activate_values(net, setting, values, rows * lanes);
    if (!runs_in(setting.function, kFixed)) return false;
    softmax_of_lanes(values, rows, lanes);
    return true;
}

void finish_layer(const ActivationSetting &setting, pelk_neuron *neurons, uint32_t count) {
    if (!activation_facts(setting.function).whole_layer || !runs_in(setting.function, kFixed)) return;
    softmax_of_neurons(neurons, count);
}

ActivationSetting hidden_activation_setting(const pelk_network *net) {
    ActivationSetting setting = setting_of(net->activation_function_hidden, net->activation_steepness_hidden,
                                           net->stepwise_results_hidden, net->stepwise_values_hidden);
    if (activation_facts(setting.function).whole_layer) setting.function = UINT32_MAX;
    return setting;
}

ActivationSetting output_activation_setting(const pelk_network *net) {
    return setting_of(net->activation_function_output, net->activation_steepness_output,
                      net->stepwise_results_output, net->stepwise_values_output);
}

}  // namespace pelk::execution
