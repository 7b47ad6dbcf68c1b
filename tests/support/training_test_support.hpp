// Helpers of the training tests: data sets built in memory, reproducible
// networks and a view of the weight array.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "common/random_source.hpp"
#include "execution/packed_weights.hpp"
#include "network/network_record.hpp"
#include "support/test_support.hpp"

namespace pelk_testing {

// A pelk_train_data whose vectors live in the object itself; it is never
// passed to pelk_destroy_train.
class HandData {
  public:
    HandData(uint32_t num_input, uint32_t num_output,
             std::initializer_list<std::pair<std::vector<pelk_value>, std::vector<pelk_value>>> pairs)
        : inputs_(), outputs_() {
        for (const auto &pair : pairs) {
            inputs_.push_back(pair.first);
            outputs_.push_back(pair.second);
        }
        link(num_input, num_output);
    }
    HandData(const HandData &) = delete;
    HandData &operator=(const HandData &) = delete;

    pelk_train_data *get() { return &data_; }

  private:
    void link(uint32_t num_input, uint32_t num_output) {
        for (auto &v : inputs_) input_ptrs_.push_back(v.data());
        for (auto &v : outputs_) output_ptrs_.push_back(v.data());
        data_.error = pelk_error_record{PELK_E_NONE, stderr, nullptr};
        data_.num_data = static_cast<uint32_t>(inputs_.size());
        data_.num_input = num_input;
        data_.num_output = num_output;
        data_.inputs = input_ptrs_.empty() ? nullptr : input_ptrs_.data();
        data_.outputs = output_ptrs_.empty() ? nullptr : output_ptrs_.data();
    }

    std::vector<std::vector<pelk_value>> inputs_;
    std::vector<std::vector<pelk_value>> outputs_;
    std::vector<pelk_value *> input_ptrs_;
    std::vector<pelk_value *> output_ptrs_;
    pelk_train_data data_{};
};

// A layered network whose weights come from a fixed seed (pelk_create seeds
// from the system, so the draw is redone after it).
inline NetworkPtr seeded_network(std::initializer_list<uint32_t> sizes, uint32_t seed, float connection_rate = 1.0f,
                                 pelk_value range = 0.1) {
    std::vector<uint32_t> layers(sizes);
    NetworkPtr net(pelk_create_array(connection_rate, 0.7f, static_cast<uint32_t>(layers.size()), layers.data()));
    if (net != nullptr) {
        pelk::seed_random(seed);
        pelk_randomize_weights(net.get(), -range, range);
    }
    return net;
}

inline std::vector<pelk_value> weights_of(const pelk_network *net) {
    const pelk_value *w = pelk::network::first_weight(net);
    return std::vector<pelk_value>(w, w + net->total_connections);
}

// Written in place as the library's own functions write them: under a
// WeightsChanging, so that no packed copy of the old weights outlives them.
inline void set_weights(pelk_network *net, const std::vector<pelk_value> &weights) {
    const pelk::execution::WeightsChanging changing(net);
    pelk_value *w = pelk::network::first_weight(net);
    for (uint32_t k = 0; k < net->total_connections && k < weights.size(); ++k) w[k] = weights[k];
}

}  // namespace pelk_testing
