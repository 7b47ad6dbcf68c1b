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
// the neuron records' values, the output array and, in an epoch, the first
// layer's weights lag behind (nothing reads them there): the pairs work on
// the gathered values and the working copy of the first layer.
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
    //
    // With `many_pairs`, the first layer's weights move to a working copy by
    // columns until finish() (when there is memory for it): it pays where
    // several pairs share the cost of the copy.
    bool prepare(pelk_network *net, bool many_pairs);

    void train(const pelk_value *input, const pelk_value *desired_output);

    // Writes the values of the last pair trained to the neurons and the
    // output array, and the first layer's weights back to their rows. Only
    // then are the network's weights those of the pairs trained.
    void finish();

private:
    static constexpr uint32_t kStackValues = 1024;

    void take_first_layer_by_columns();
    void first_layer_sums(const pelk_value *input, uint32_t rows, pelk_value *sums);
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
    // The first layer by columns (see column_sums.hpp), or null: height_
    // rows (padded) by stride_ sources. The first layer's update is the last
    // step of a pair and waits for the next pair's sums (or finish()), which
    // apply the factors column_deltas_ with the sources still in values_.
    pelk_value *columns_ = nullptr;
    pelk_value *column_deltas_ = nullptr;
    pelk_value *next_input_ = nullptr;
    uint32_t height_ = 0;
    uint32_t stride_ = 0;
    bool update_pending_ = false;
    pelk_value stack_[2 * kStackValues];
};

}  // namespace pelk::training
