// Everything the library knows about each activation function, one row per
// function: what the forward pass, the layer kernels, training, the printed
// reports and the C exporter ask about a function, they ask here. Adding a
// function is one row plus its evaluation (activation.cpp) and, if it can be
// trained, its derivative (training/derivatives.hpp).
#pragma once

#include <cstdint>

#include "pelk.h"

namespace pelk::execution {

// The stepwise table a layer keeps for its function: none, or the six points
// of a sigmoid whose range is 0 to 1 or -1 to 1.
enum class StepwiseTable : uint8_t { none, sigmoid, symmetric_sigmoid };

// The range of a function's values, in units of the network's 1.0.
enum class Range : uint8_t { unbounded, zero_to_one, minus_one_to_one, non_negative };

struct ActivationFacts {
    const char *name;              // as printed, the enumerator's own name
    Range range;                   // lower and upper limit of the values
    uint32_t approximates;         // the exact function a stepwise one stands for (else itself)
    StepwiseTable table;           // the table its layer keeps up to date
    bool stepwise;                 // evaluated through that table even in floating point
    bool runs_floating;            // the floating pass evaluates it
    bool runs_fixed;               // the fixed-point pass evaluates it (every sigmoid through its table)
    bool trainable;                // back-propagation has its derivative
    bool halves_output_error;      // its error is halved: the symmetric sigmoids span twice the range
    bool whole_layer;              // a neuron's value depends on every sum of its layer (softmax):
                                   // the output layer only, evaluated once the layer's sums are known
};

inline constexpr ActivationFacts kActivationTable[] = {
    // name                              range                        approximates              table                                stepwise floating fixed  trainable halves layer
    {"PELK_LINEAR",                     Range::unbounded,        PELK_LINEAR,             StepwiseTable::none,              false, true,  false, true,  false, false},
    {"PELK_THRESHOLD",                  Range::zero_to_one,      PELK_THRESHOLD,          StepwiseTable::none,              false, true,  true,  false, false, false},
    {"PELK_THRESHOLD_SYMMETRIC",        Range::minus_one_to_one, PELK_THRESHOLD_SYMMETRIC, StepwiseTable::none,             false, true,  true,  false, false, false},
    {"PELK_SIGMOID",                    Range::zero_to_one,      PELK_SIGMOID,            StepwiseTable::sigmoid,           false, true,  true,  true,  false, false},
    {"PELK_SIGMOID_STEPWISE",           Range::zero_to_one,      PELK_SIGMOID,            StepwiseTable::sigmoid,           true,  true,  true,  true,  false, false},
    {"PELK_SIGMOID_SYMMETRIC",          Range::minus_one_to_one, PELK_SIGMOID_SYMMETRIC,  StepwiseTable::symmetric_sigmoid, false, true,  true,  true,  true, false},
    {"PELK_SIGMOID_SYMMETRIC_STEPWISE", Range::minus_one_to_one, PELK_SIGMOID_SYMMETRIC,  StepwiseTable::symmetric_sigmoid, true,  true,  true,  true,  true, false},
    {"PELK_GAUSSIAN",                   Range::zero_to_one,      PELK_GAUSSIAN,           StepwiseTable::none,              false, false, false, false, false, false},
    {"PELK_GAUSSIAN_STEPWISE",          Range::zero_to_one,      PELK_GAUSSIAN,           StepwiseTable::none,              true,  false, false, false, false, false},
    {"PELK_ELLIOT",                     Range::zero_to_one,      PELK_ELLIOT,             StepwiseTable::none,              false, false, false, false, false, false},
    {"PELK_ELLIOT_SYMMETRIC",           Range::minus_one_to_one, PELK_ELLIOT_SYMMETRIC,   StepwiseTable::none,              false, false, false, false, false, false},
    {"PELK_RELU",                       Range::non_negative,     PELK_RELU,               StepwiseTable::none,              false, true,  true,  true,  false, false},
    {"PELK_LEAKY_RELU",                 Range::unbounded,        PELK_LEAKY_RELU,         StepwiseTable::none,              false, true,  true,  true,  false, false},
    {"PELK_SOFTMAX",                    Range::zero_to_one,      PELK_SOFTMAX,            StepwiseTable::none,              false, true,  false, true,  false, true},
};

inline constexpr uint32_t kActivationCount = sizeof(kActivationTable) / sizeof(kActivationTable[0]);
static_assert(kActivationCount == PELK_SOFTMAX + 1, "one row per activation function");

// What a number beyond the table is: a function nothing evaluates, without a
// name. (The setters accept any number.)
inline constexpr ActivationFacts kUnknownActivation = {
    nullptr, Range::unbounded, UINT32_MAX, StepwiseTable::none, false, false, false, false, false, false};

constexpr const ActivationFacts &activation_facts(uint32_t function) {
    return function < kActivationCount ? kActivationTable[function] : kUnknownActivation;
}

// True when a pass of the given configuration evaluates the function through
// its stepwise table: the stepwise functions, and in fixed point (which has no
// exponential) every function that keeps a table.
constexpr bool evaluated_by_table(uint32_t function, bool fixed) {
    const ActivationFacts &facts = activation_facts(function);
    return facts.table != StepwiseTable::none && (facts.stepwise || fixed);
}

constexpr bool runs_in(uint32_t function, bool fixed) {
    const ActivationFacts &facts = activation_facts(function);
    return fixed ? facts.runs_fixed : facts.runs_floating;
}

// Printed name of an activation function, or NULL for a number beyond the
// table.
constexpr const char *activation_function_name(uint32_t function) { return activation_facts(function).name; }

}  // namespace pelk::execution
