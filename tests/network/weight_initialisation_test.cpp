// pelk_randomize_weights and pelk_init_weights: ranges, draw order, the
// untouched topology, and data sets that give no range.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/value.hpp"
#include "network/network_record.hpp"
#include "common/random_source.hpp"
#include "support/test_support.hpp"

namespace {

using pelk_testing::NetworkPtr;

// A training data set built by hand: inputs only matter here.
class HandData {
  public:
    HandData(uint32_t num_input, std::vector<std::vector<pelk_value>> rows) : rows_(std::move(rows)) {
        for (auto &row : rows_) pointers_.push_back(row.data());
        std::memset(&data_, 0, sizeof data_);
        data_.num_data = static_cast<uint32_t>(rows_.size());
        data_.num_input = num_input;
        data_.num_output = 0;
        data_.inputs = pointers_.empty() ? nullptr : pointers_.data();
        data_.outputs = nullptr;
    }
    const pelk_train_data *get() const { return &data_; }

  private:
    std::vector<std::vector<pelk_value>> rows_;
    std::vector<pelk_value *> pointers_;
    pelk_train_data data_;
};

std::vector<pelk_value> weights_of(const pelk_network *net) {
    const pelk_value *w = pelk::network::first_weight(net);
    return std::vector<pelk_value>(w, w + net->total_connections);
}

std::vector<pelk_neuron *> sources_of(const pelk_network *net) {
    pelk_neuron *const *s = pelk::network::first_source(net);
    return std::vector<pelk_neuron *>(s, s + net->total_connections);
}

// A draw as the library stores it: truncated toward zero in fixed point.
pelk_value stored(double draw) {
    if constexpr (pelk_testing::kFixed)
        return static_cast<pelk_value>(pelk::truncate_to_int32(draw));
    else
        return static_cast<pelk_value>(draw);
}

// 1.0 in the configuration's units, for bounds given in real numbers.
constexpr pelk_value kOne = pelk_testing::kFixed ? 256 : 1.0;

TEST(RandomizeWeights, EqualBoundsSetEveryWeight) {
    NetworkPtr net(pelk_create(1.0f, 0.7f, 3, 3u, 4u, 2u));
    ASSERT_NE(net, nullptr);
    const pelk_value value = pelk_testing::kFixed ? 77 : 0.375;
    pelk_randomize_weights(net.get(), value, value);
    for (const pelk_value w : weights_of(net.get())) EXPECT_EQ(w, value);
}

TEST(RandomizeWeights, OneDrawPerWeightInArrayOrder) {
    NetworkPtr net(pelk_create(0.6f, 0.7f, 3, 4u, 5u, 2u));  // sparse: sources in no regular order
    ASSERT_NE(net, nullptr);
    const auto sources = sources_of(net.get());
    std::vector<uint32_t> counts;
    for (pelk_neuron *n = net->layer_begin->neuron_begin; n != (net->layer_end - 1)->neuron_end; ++n)
        counts.push_back(n->connection_count);

    pelk::seed_random(12345);
    pelk_randomize_weights(net.get(), -kOne, kOne);
    const auto weights = weights_of(net.get());

    pelk::seed_random(12345);
    for (uint32_t i = 0; i < weights.size(); ++i) {
        EXPECT_EQ(weights[i], stored(pelk::draw_uniform(-static_cast<double>(kOne), static_cast<double>(kOne))))
            << "weight " << i;
        EXPECT_GE(weights[i], -kOne);
        EXPECT_LT(weights[i], kOne);
    }
    EXPECT_EQ(sources_of(net.get()), sources);
    uint32_t i = 0;
    for (pelk_neuron *n = net->layer_begin->neuron_begin; n != (net->layer_end - 1)->neuron_end; ++n)
        EXPECT_EQ(n->connection_count, counts[i++]);

    // No reseeding: the next call continues the sequence.
    pelk_randomize_weights(net.get(), -kOne, kOne);
    EXPECT_NE(weights_of(net.get()), weights);
}

// The weights that pelk_init_weights must give from generator state seed:
// per connection in order, [-scale, upper) for the bias of the previous layer,
// [0, upper) otherwise, with upper = scale (fixed point: multiplier * scale).
std::vector<pelk_value> expected_init_weights(const pelk_network *net, uint32_t seed, float scale) {
    const auto s = static_cast<double>(scale);
    const double upper = static_cast<double>(pelk::multiplier_of(net)) * s;
    pelk::seed_random(seed);
    std::vector<pelk_value> weights;
    for (const pelk_layer *layer = net->layer_begin + 1; layer != net->layer_end; ++layer) {
        const pelk_neuron *bias = (layer - 1)->neuron_end - 1;
        for (const pelk_neuron *d = layer->neuron_begin; d + 1 < layer->neuron_end; ++d)
            for (uint32_t j = 0; j < d->connection_count; ++j)
                weights.push_back(stored(d->sources[j] == bias ? pelk::draw_uniform(-s, upper)
                                                               : pelk::draw_uniform(0.0, upper)));
    }
    return weights;
}

TEST(InitWeights, ScaleFromInputSpreadAndHiddenNeurons) {
    // Inputs spread over 2 units of the configuration (-1 to 1 floating,
    // raw -1 to 1 fixed point); only the data set's own inputs are read, the
    // exponent comes from the network's two inputs. h = 4, so
    // scale = sqrt(4 * 0.7f) / 2, stored as a float.
    const HandData data(1, {{0}, {-1}, {static_cast<pelk_value>(pelk_testing::kFixed ? 0 : 0.5)}, {1}});
    const auto scale = static_cast<float>(std::sqrt(4.0 * static_cast<double>(0.7f)) / 2.0);
    EXPECT_NEAR(scale, 0.8367, 1e-4);

    struct Case {
        const char *name;
        pelk_network *net;
    };
    const Case cases[] = {
        {"fully connected", pelk_create(1.0f, 0.7f, 3, 2u, 4u, 1u)},
        {"sparse", pelk_create(0.5f, 0.7f, 3, 2u, 4u, 1u)},  // bias first
        {"shortcut", pelk_create_shortcut(0.7f, 3, 2u, 4u, 1u)},
    };
    for (const Case &c : cases) {
        NetworkPtr net(c.net);
        ASSERT_NE(net, nullptr) << c.name;
        const auto sources = sources_of(net.get());
        pelk::seed_random(99);
        pelk_init_weights(net.get(), data.get());
        const auto weights = weights_of(net.get());
        EXPECT_EQ(weights, expected_init_weights(net.get(), 99, scale)) << c.name;
        EXPECT_EQ(sources_of(net.get()), sources) << c.name;

        if constexpr (!pelk_testing::kFixed) {
            // Bias weights cover [-scale, scale), the others [0, scale).
            bool negative_bias = false;
            uint32_t k = 0;
            for (const pelk_layer *layer = net->layer_begin + 1; layer != net->layer_end; ++layer) {
                const pelk_neuron *bias = (layer - 1)->neuron_end - 1;
                for (const pelk_neuron *d = layer->neuron_begin; d + 1 < layer->neuron_end; ++d)
                    for (uint32_t j = 0; j < d->connection_count; ++j, ++k) {
                        const bool is_bias = d->sources[j] == bias;
                        EXPECT_GE(weights[k], is_bias ? -static_cast<double>(scale) : 0.0) << c.name;
                        EXPECT_LT(weights[k], static_cast<double>(scale)) << c.name;
                        negative_bias = negative_bias || (is_bias && weights[k] < 0);
                    }
            }
            EXPECT_EQ(k, net->total_connections);
            EXPECT_TRUE(negative_bias) << c.name;
        }
    }
}

#ifdef PELK_FIXED
TEST(InitWeights, FixedPointUpperBoundsCarryTheMultiplier) {
    // Raw inputs -256 to 256 (the reals -1 to 1): the scale is 256 times
    // smaller than in the floating configuration, and multiplier * scale
    // stays below 1, so every weight truncates to 0.
    NetworkPtr net(pelk_create(1.0f, 0.7f, 3, 2u, 4u, 1u));
    ASSERT_NE(net, nullptr);
    const HandData data(2, {{-256, 256}, {0, 128}});
    pelk_init_weights(net.get(), data.get());
    for (const pelk_value w : weights_of(net.get())) EXPECT_EQ(w, 0);
}
#endif

TEST(InitWeights, NoHiddenNeuronsGivesZeroWeights) {
    NetworkPtr net(pelk_create(1.0f, 0.7f, 2, 3u, 2u));
    ASSERT_NE(net, nullptr);
    const HandData data(3, {{-kOne, 0, kOne}});
    pelk_init_weights(net.get(), data.get());
    for (const pelk_value w : weights_of(net.get())) EXPECT_EQ(w, 0);
}

TEST(InitWeights, DoesNotReseed) {
    NetworkPtr net(pelk_create(1.0f, 0.7f, 3, 2u, 4u, 1u));
    ASSERT_NE(net, nullptr);
    const HandData data(2, {{-1, 1}, {0, 2}});  // raw in fixed point: a wide range there
    pelk_init_weights(net.get(), data.get());
    const auto first = weights_of(net.get());
    pelk_init_weights(net.get(), data.get());
    EXPECT_NE(weights_of(net.get()), first);
}

// No first input, or no spread to divide by: the weights stay as they are.
// The empty sets carry no input storage at all, so a read would be caught.
TEST(InitWeights, DataWithoutARangeLeavesTheWeights) {
    NetworkPtr net(pelk_create(1.0f, 0.7f, 3, 2u, 4u, 1u));
    ASSERT_NE(net, nullptr);
    const auto before = weights_of(net.get());

    const HandData no_pairs(2, {});
    const HandData no_inputs(0, {{}, {}});
    const HandData all_equal(2, {{kOne, kOne}, {kOne, kOne}});
    // A subnormal spread (floating only) overflows the scale to infinity:
    // as good as none, rather than infinite and NaN weights.
    const auto tiny = static_cast<pelk_value>(pelk_testing::kFixed ? 0 : 1e-320);
    const HandData subnormal_spread(2, {{0, tiny}, {tiny, 0}});
    for (const HandData *data : {&no_pairs, &no_inputs, &all_equal, &subnormal_spread}) {
        pelk::seed_random(5);
        pelk_init_weights(net.get(), data->get());
        EXPECT_EQ(weights_of(net.get()), before);
        const uint32_t next = pelk::random_next();
        pelk::seed_random(5);
        EXPECT_EQ(next, pelk::random_next()) << "nothing drawn";
    }
    EXPECT_EQ(pelk_get_errno(&net->error), PELK_E_NONE);
}

}  // namespace
