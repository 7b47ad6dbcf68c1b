// The output error step that every training algorithm starts from.
#pragma once

#include <cmath>
#include <cstdint>

#include "pelk.h"
#include "training/derivatives.hpp"

namespace pelk::training {

// Accumulates the squared differences (and the cross-entropy) and sets the
// output neurons' error terms (all other terms 0). Reports PELK_E_NO_MEMORY
// and does nothing else if error_terms cannot be allocated.
void compute_output_error(pelk_network *net, const pelk_value *desired_output);

// The difference desired - y of one output as the error measures it: halved
// for the functions whose error is halved (their range is twice as wide).
template <typename V>
inline V output_difference(bool halved, V desired, V y) {
    V difference = desired - y;
    if (halved) difference /= 2;
    return difference;
}

// Smallest argument a logarithm of the cross-entropy takes, so that an
// output of exactly 0 (or 1) costs a large but finite amount.
inline constexpr double kLogFloor = 1e-15;

// -factor * log(y), with y held to kLogFloor; nothing when the factor is 0.
inline double cross_entropy_part(double factor, double y) {
    if (factor == 0.0) return 0.0;
    return -factor * std::log(y < kLogFloor ? kLogFloor : y);
}

// One output's share of the cross-entropy: -d log y for a softmax layer,
// the binary cross-entropy -(d log y + (1 - d) log(1 - y)) for any other.
inline double cross_entropy_share(bool softmax, double desired, double y) {
    if (softmax) return cross_entropy_part(desired, y);
    return cross_entropy_part(desired, y) + cross_entropy_part(1.0 - desired, 1.0 - y);
}

// How the output layer turns a desired value and an output into an error
// term, taken once per pass.
struct OutputRule {
    uint32_t function;
    double steepness;
    bool halved;         // the function's error is halved
    bool softmax;        // the layer is a softmax (the cross-entropy of classes)
    bool cross_entropy;  // trained with the cross-entropy error function
    bool tanh_error;     // the tanh stretch (every number but linear and cross-entropy)
};

OutputRule output_rule(const pelk_network *net);

// The float error sum after one more squared difference.
[[gnu::always_inline]] inline float add_to_error_sum(float mse_sum, double squared_difference) {
    return static_cast<float>(static_cast<double>(mse_sum) + squared_difference);
}

// output_term without the error sum: the term, the squared difference
// (which the caller adds to the error sum in the order of the outputs) and,
// when training with the cross-entropy, its share.
[[gnu::always_inline]] inline double output_term_apart(const OutputRule &rule, double desired, double y,
                                                      double *squared_difference, double *cross_entropy_sum) {
    double difference = output_difference(rule.halved, desired, y);
    // The error is measured before the tanh stretch: the stretch serves the
    // gradient only.
    *squared_difference = difference * difference;
    // Training sums the cross-entropy only when it trains with it: the
    // logarithms would slow every other epoch down.
    if (rule.cross_entropy) *cross_entropy_sum += cross_entropy_share(rule.softmax, desired, y);

    if (rule.cross_entropy) return rule.softmax ? desired - y : (2.0 * rule.steepness) * (desired - y);
    if (rule.tanh_error) difference = tanh_stretch(difference);
    return activation_derivative(rule.function, rule.steepness, y) * difference;
}

// The error term of one output; adds its squared difference to the error sum
// (as the float it is kept in) and, when training with the cross-entropy, its
// share to the cross-entropy sum. With the cross-entropy the term is the
// gradient with respect to the neuron's sum: d - y for softmax, (2 * s) *
// (d - y) for a sigmoid output. Inline, so that a caller can keep the sums
// in registers.
[[gnu::always_inline]] inline double output_term(const OutputRule &rule, double desired, double y, float *mse_sum,
                                                double *cross_entropy_sum) {
    double squared_difference;
    const double term = output_term_apart(rule, desired, y, &squared_difference, cross_entropy_sum);
    *mse_sum = add_to_error_sum(*mse_sum, squared_difference);
    return term;
}

// The error terms of `count` outputs y, in turn: terms[i] := output_term of
// desired[i] and y[i], with the sums held in registers for the loop (the
// same sums, added in the same order).
void output_terms(const OutputRule &rule, const pelk_value *desired, const pelk_value *y, pelk_value *terms,
                  uint32_t count, float *mse_sum, double *cross_entropy_sum);

}  // namespace pelk::training
