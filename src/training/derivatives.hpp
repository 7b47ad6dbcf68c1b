// What training knows about each function's slope: the derivative of an
// activation function at a neuron's output, and the tanh stretch of an
// output error. The plain error steps and the lanes of batch training
// (where the value is a vector of four or eight pairs') both use these.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "execution/activation.hpp"
#include "execution/activation_table.hpp"
#include "pelk.h"

namespace pelk::training {

// The clamps keep the derivative away from 0 at saturated outputs, so that a
// neuron stuck at 0 or 1 still learns. They are the float values widened.
inline constexpr double kSigmoidLow = static_cast<double>(0.01f);
inline constexpr double kSigmoidHigh = static_cast<double>(0.99f);
inline constexpr double kSymmetricLow = static_cast<double>(-0.98f);
inline constexpr double kSymmetricHigh = static_cast<double>(0.98f);

// x in every lane of Y (a value, or a vector of four or eight doubles).
// Written out element by element: the compiler makes a single broadcast of
// that, where a loop of stores into the vector costs shuffles.
template <typename Y>
[[gnu::always_inline]] inline Y splat(double x) {
    if constexpr (std::is_floating_point_v<Y>)
        return x;
    else if constexpr (sizeof(Y) == 4 * sizeof(double))
        return Y{x, x, x, x};
    else
        return Y{x, x, x, x, x, x, x, x};
}

template <typename Y>
[[gnu::always_inline]] inline Y clamped(Y y, double low, double high) {
    y = y < splat<Y>(low) ? splat<Y>(low) : y;
    return y > splat<Y>(high) ? splat<Y>(high) : y;
}

// Derivative of an activation function at the neuron output y (0 for the
// functions that have none, and for softmax, whose error term comes from the
// cross-entropy directly); a stepwise function has the derivative of the
// function it approximates. Y is a value or a vector of lanes' values.
// Inline: the error steps call it per neuron.
template <typename Y>
[[gnu::always_inline]] inline Y activation_derivative(uint32_t activation_function, double steepness, Y y) {
    switch (execution::activation_facts(activation_function).approximates) {
        case PELK_LINEAR:
            return splat<Y>(steepness);
        case PELK_SIGMOID:
            y = clamped(y, kSigmoidLow, kSigmoidHigh);
            return ((2.0 * steepness) * y) * (1.0 - y);
        case PELK_SIGMOID_SYMMETRIC:
            y = clamped(y, kSymmetricLow, kSymmetricHigh);
            return steepness * (1.0 - y * y);
        case PELK_RELU:
            return y > splat<Y>(0.0) ? splat<Y>(steepness) : splat<Y>(0.0);
        case PELK_LEAKY_RELU:
            return y > splat<Y>(0.0) ? splat<Y>(steepness) : splat<Y>(execution::kLeak * steepness);
        default:
            return splat<Y>(0.0);
    }
}

// Beyond these bounds the logarithm of the tanh error function would grow
// without limit; the error is then held at +-17.
inline constexpr double kTanhBound = 0.9999999;
inline constexpr double kTanhLimit = 17.0;

// The tanh error function's stretch of an output difference: the gradient
// grows without limit as the difference nears +-1.
inline double tanh_stretch(double difference) {
    if (difference < -kTanhBound) return -kTanhLimit;
    if (difference > kTanhBound) return kTanhLimit;
    return std::log((1.0 + difference) / (1.0 - difference));
}

}  // namespace pelk::training
