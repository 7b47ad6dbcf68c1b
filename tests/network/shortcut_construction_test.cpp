// Shortcut networks: shape, source order, initial weights and refusals.
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/allocation.hpp"
#include "network/network_record.hpp"
#include "common/random_source.hpp"
#include "support/test_support.hpp"

namespace {

using pelk_testing::capture_stderr;
using pelk_testing::NetworkPtr;

uint32_t index_of(const pelk_network *net, const pelk_neuron *neuron) { return pelk::neuron_index(net, neuron); }

// The sources of every connected neuron of layer L must be the non-bias
// neurons of layers 0 .. L-1 in order, then the bias of layer L-1; the shares
// follow each other through the two arrays.
void expect_shortcut_shape(const pelk_network *net) {
    uint32_t k = 0;
    for (const pelk_layer *layer = net->layer_begin + 1; layer != net->layer_end; ++layer) {
        std::vector<const pelk_neuron *> expected;
        for (const pelk_layer *e = net->layer_begin; e != layer; ++e)
            for (const pelk_neuron *s = e->neuron_begin; s + 1 < e->neuron_end; ++s) expected.push_back(s);
        expected.push_back((layer - 1)->neuron_end - 1);

        for (const pelk_neuron *d = layer->neuron_begin; d + 1 < layer->neuron_end; ++d) {
            ASSERT_EQ(d->connection_count, expected.size()) << "neuron " << index_of(net, d);
            EXPECT_EQ(d->weights, pelk::network::first_weight(net) + k);
            EXPECT_EQ(d->sources, pelk::network::first_source(net) + k);
            for (uint32_t j = 0; j < d->connection_count; ++j)
                EXPECT_EQ(d->sources[j], expected[j]) << "neuron " << index_of(net, d) << " connection " << j;
            k += d->connection_count;
        }
        EXPECT_EQ((layer->neuron_end - 1)->connection_count, 0u);
    }
    EXPECT_EQ(k, net->total_connections);
    for (const pelk_neuron *n = net->layer_begin->neuron_begin; n != net->layer_begin->neuron_end; ++n)
        EXPECT_EQ(n->connection_count, 0u);
}

TEST(ShortcutConstruction, ShapesAndSourceOrder) {
    struct Case {
        std::vector<uint32_t> sizes;
        uint32_t total_neurons;  // as pelk_get_total_neurons reports it
        uint32_t total_connections;
    };
    const Case cases[] = {
        {{2, 3, 1}, 8, 15},
        {{2, 1}, 4, 3},
        {{1, 1, 1}, 5, 2 + 3},
        {{2, 2, 2, 2, 1}, 13, 6 + 10 + 14 + 9},
    };
    for (const Case &c : cases) {
        NetworkPtr net(pelk_create_shortcut_array(0.7f, static_cast<uint32_t>(c.sizes.size()), c.sizes.data()));
        ASSERT_NE(net, nullptr);
        EXPECT_EQ(pelk_get_total_neurons(net.get()), c.total_neurons);
        EXPECT_EQ(pelk_get_total_connections(net.get()), c.total_connections);
        EXPECT_EQ(pelk_get_num_input(net.get()), c.sizes.front());
        EXPECT_EQ(pelk_get_num_output(net.get()), c.sizes.back());
        EXPECT_EQ(net->connection_rate, 1.0f);
        EXPECT_EQ(net->shortcut_connections, 1u);
        EXPECT_EQ(pelk_get_learning_rate(net.get()), 0.7f);
        EXPECT_EQ(pelk_get_errno(&net->error), PELK_E_NONE);
        expect_shortcut_shape(net.get());
    }
}

TEST(ShortcutConstruction, TwoThreeOneInDetail) {
    NetworkPtr net(pelk_create_shortcut(0.7f, 3, 2u, 3u, 1u));
    ASSERT_NE(net, nullptr);
    const pelk_neuron *block = net->layer_begin->neuron_begin;
    const pelk_neuron &hidden = net->layer_begin[1].neuron_begin[0];
    ASSERT_EQ(hidden.connection_count, 3u);
    EXPECT_EQ(hidden.sources[0], block + 0);
    EXPECT_EQ(hidden.sources[1], block + 1);
    EXPECT_EQ(hidden.sources[2], block + 2);  // the input layer's bias
    const pelk_neuron &output = net->layer_begin[2].neuron_begin[0];
    ASSERT_EQ(output.connection_count, 6u);
    const uint32_t expected[] = {0, 1, 3, 4, 5, 6};  // not 2: the input bias
    for (uint32_t j = 0; j < 6; ++j) EXPECT_EQ(index_of(net.get(), output.sources[j]), expected[j]);
}

// Is there a generator state from which these are consecutive draws, followed
// by next? Bits 16-30 of the state after the first draw are known, the other
// 17 are tried.
bool consecutive_draws(const std::vector<uint32_t> &draws, uint32_t next) {
    for (uint32_t rest = 0; rest < (1u << 17); ++rest) {
        uint32_t x = (draws[0] << 16) | (rest & 0xFFFFu) | ((rest >> 16) << 31);
        bool all = true;
        for (size_t i = 1; i <= draws.size() && all; ++i) {
            x = x * 214013u + 2531011u;
            const uint32_t r = (x >> 16) & 0x7FFFu;
            all = r == (i < draws.size() ? draws[i] : next);
        }
        if (all) return true;
    }
    return false;
}

TEST(ShortcutConstruction, OneInitialWeightPerConnectionInOrder) {
    NetworkPtr net(pelk_create_shortcut(0.7f, 4, 2u, 3u, 2u, 1u));
    ASSERT_NE(net, nullptr);
    const pelk_value *w = pelk::network::first_weight(net.get());
    if constexpr (pelk_testing::kFixed) {
        for (uint32_t i = 0; i < net->total_connections; ++i) {
            EXPECT_GE(w[i], -25);
            EXPECT_LE(w[i], 24);
        }
    } else {
        // Each weight gives back its draw exactly; the draws, and the next
        // one after construction, are one run of the generator.
        std::vector<uint32_t> draws;
        for (uint32_t i = 0; i < net->total_connections; ++i) {
            ASSERT_GE(w[i], -0.1);
            ASSERT_LT(w[i], 0.1);
            const auto r = static_cast<uint32_t>(std::lround((static_cast<double>(w[i]) + 0.1) * 32768.0 / 0.2));
            ASSERT_EQ(static_cast<double>(r) * 0.2 / 32768.0 + -0.1, static_cast<double>(w[i]));
            draws.push_back(r);
        }
        EXPECT_TRUE(consecutive_draws(draws, pelk::random_next()));
    }
}

TEST(ShortcutConstruction, ReseedsOnEveryCall) {
    // Two networks from the same prior state still get their own seeds.
    pelk::seed_random(7);
    NetworkPtr a(pelk_create_shortcut(0.7f, 3, 4u, 6u, 3u));
    pelk::seed_random(7);
    NetworkPtr b(pelk_create_shortcut(0.7f, 3, 4u, 6u, 3u));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    bool differ = false;
    for (uint32_t i = 0; i < a->total_connections; ++i)
        differ = differ || pelk::network::first_weight(a.get())[i] != pelk::network::first_weight(b.get())[i];
    EXPECT_TRUE(differ);
}

TEST(ShortcutConstruction, RefusedWithoutReport) {
    const uint32_t zero_first[] = {0, 3, 1};
    const uint32_t zero_middle[] = {2, 0, 1};
    const uint32_t zero_last[] = {2, 3, 0};
    const uint32_t one_layer[] = {2};
    const std::string errors = capture_stderr([&] {
        pelk::fail_allocation_after(0);
        EXPECT_EQ(pelk_create_shortcut_array(0.7f, 3, zero_first), nullptr);
        EXPECT_EQ(pelk_create_shortcut_array(0.7f, 3, zero_middle), nullptr);
        EXPECT_EQ(pelk_create_shortcut_array(0.7f, 3, zero_last), nullptr);
        EXPECT_EQ(pelk_create_shortcut_array(0.7f, 1, one_layer), nullptr);
        EXPECT_EQ(pelk_create_shortcut_array(0.7f, 0, nullptr), nullptr);
        EXPECT_EQ(pelk_create_shortcut(0.7f, 3, 2u, 0u, 1u), nullptr);
        // Only the variadic form's temporary array was allocated, and released.
        EXPECT_EQ(pelk::allocations_counted(), 1);
    });
    EXPECT_EQ(errors, "");
}

// Every allocation of a construction can fail: none is returned, the error
// line is written and nothing is left allocated (the sanitized build checks
// the last part).
TEST(ShortcutConstruction, EveryFailedAllocationGivesNone) {
    pelk::fail_allocation_after(0);
    NetworkPtr(pelk_create_shortcut(0.7f, 3, 2u, 3u, 1u));
    const long allocations = pelk::allocations_counted();
    ASSERT_GE(allocations, 7);  // temporary sizes, record, layers, neurons, outputs, weights, sources
    for (long n = 1; n <= allocations; ++n) {
        pelk::fail_allocation_after(n);
        pelk_network *net = nullptr;
        const std::string errors = capture_stderr([&] { net = pelk_create_shortcut(0.7f, 3, 2u, 3u, 1u); });
        pelk::fail_allocation_after(0);
        EXPECT_EQ(net, nullptr) << "allocation " << n;
        pelk_destroy(net);
        EXPECT_EQ(errors, "PELK Error 11: Unable to allocate memory.\n") << "allocation " << n;
    }
}

}  // namespace
