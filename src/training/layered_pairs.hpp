// Incremental training of a fully connected layered network with its values
// side by side: the forward pass, the error terms and the weight update of a
// pair all work on one gathered array, laid out like the neuron block.
#pragma once

#include <cstdint>

#include "execution/activation.hpp"
#include "pelk.h"
#include "training/output_error.hpp"

namespace pelk::training {

// Asks for the cache lines of `count` values, to be read soon.
inline void prefetch_values(const pelk_value *values, uint32_t count) {
    constexpr uint32_t kLine = 64 / sizeof(pelk_value);
    for (uint32_t i = 0; i < count; i += kLine) __builtin_prefetch(values + i);
}

// What the pairs of one network share: taken once (per epoch, or per call
// of pelk_train) and valid while the network's layout, functions and
// parameters stay as they are. After finish() the network is exactly as
// pelk_run, compute_output_error, propagate_error_terms and
// apply_incremental_update, pair after pair, leave it. Between the pairs
// only the neuron records' values and the output array lag behind (nothing
// reads them there): the pairs work on the gathered values.
class LayeredPairs {
public:
    LayeredPairs() = default;
    LayeredPairs(const LayeredPairs &) = delete;
    LayeredPairs &operator=(const LayeredPairs &) = delete;
    ~LayeredPairs();

    // False (and the network untouched) where the plain steps must train: a
    // network connected otherwise than layer by layer in full, one that
    // pelk_run takes through its neuron loop, a function the pass cannot
    // evaluate or a hidden function without a derivative (whose reports the
    // plain steps make), error terms not yet allocated, or no memory for
    // the values.
    bool prepare(pelk_network *net);

    void train(const pelk_value *input, const pelk_value *desired_output);

    // Writes the values of the last pair trained to the neurons and the
    // output array.
    void finish();

private:
    static constexpr uint32_t kStackValues = 1024;

    void forward(const pelk_value *input);
    void backward();

    pelk_network *net_ = nullptr;
    execution::ActivationSetting hidden_{};
    execution::ActivationSetting output_{};
    OutputRule rule_{};
    // The values (and learning rate times error term) of every neuron, at
    // its index in the neuron block.
    pelk_value *values_ = nullptr;
    pelk_value *deltas_ = nullptr;
    bool trained_ = false;
    pelk_value stack_[2 * kStackValues];
};

}  // namespace pelk::training
