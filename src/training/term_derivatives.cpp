// The derivative step of the carrying back over a layer at once. The
// derivative is the one of derivatives.hpp in its four-lane form; every lane
// computes what the scalar form computes for its value, so the vector step
// rounds exactly as the neuron loop does.

#include "training/term_derivatives.hpp"

#include <cstdint>

#include "common/simd.hpp"
#include "execution/activation_table.hpp"
#include "training/derivatives.hpp"

namespace {

using pelk::f64x4;
using pelk::training::activation_derivative;

// Function is the exact function a derivative stands for, fixed at compile
// time so that the loop holds no choice.
template <uint32_t Function>
PELK_ALWAYS_INLINE void derivatives_of(double steepness, const double *values, double *terms, uint32_t n) {
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const f64x4 d0 = activation_derivative<f64x4>(Function, steepness, PELK_LOAD_F64X4(values + i));
        const f64x4 d1 = activation_derivative<f64x4>(Function, steepness, PELK_LOAD_F64X4(values + i + 4));
        PELK_STORE(terms + i, d0 * PELK_LOAD_F64X4(terms + i));
        PELK_STORE(terms + i + 4, d1 * PELK_LOAD_F64X4(terms + i + 4));
    }
    for (; i < n; ++i) terms[i] = activation_derivative(Function, steepness, values[i]) * terms[i];
}

PELK_ALWAYS_INLINE void derivatives_body(uint32_t approximates, double steepness, const double *values,
                                         double *terms, uint32_t n) {
    switch (approximates) {
        case PELK_LINEAR:
            return derivatives_of<PELK_LINEAR>(steepness, values, terms, n);
        case PELK_SIGMOID:
            return derivatives_of<PELK_SIGMOID>(steepness, values, terms, n);
        case PELK_SIGMOID_SYMMETRIC:
            return derivatives_of<PELK_SIGMOID_SYMMETRIC>(steepness, values, terms, n);
        case PELK_RELU:
            return derivatives_of<PELK_RELU>(steepness, values, terms, n);
        case PELK_LEAKY_RELU:
            return derivatives_of<PELK_LEAKY_RELU>(steepness, values, terms, n);
        default:
            // No derivative: 0 for every value, as the scalar form gives.
            return derivatives_of<UINT32_MAX>(steepness, values, terms, n);
    }
}

}  // namespace

namespace pelk::training {

void multiply_by_derivatives(uint32_t function, pelk_value steepness, const pelk_value *values, pelk_value *terms,
                             uint32_t n) {
    const uint32_t approximates = execution::activation_facts(function).approximates;
    Dispatch<derivatives_body>::run(approximates, steepness, values, terms, n);
}

}  // namespace pelk::training
