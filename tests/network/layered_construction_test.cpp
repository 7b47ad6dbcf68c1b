/*
 * Builds layered networks through pelk_create and pelk_create_array and checks connection counts,
 * source neurons, starting weights and refused requests. The tests read the finished record
 * directly, walking from layer_begin to a layer's neurons and on to each neuron's sources. The
 * last neuron of a layer is its bias, so loops over target neurons stop one short of neuron_end.
 * Fully connected networks have a fixed source order and can be compared index by index, while
 * sparse ones are checked by count, distinctness and coverage. The allocation test arms a shared
 * failure counter and has to disarm it before moving on.
 */
#include <algorithm>
#include <limits>
#include <set>
#include <vector>

#include "common/allocation.hpp"
#include "network/network_record.hpp"
#include "common/random_source.hpp"
#include "support/test_support.hpp"

using namespace pelk_testing;

namespace {

// Collects the incoming connection counts of the neurons in one layer. The bound n + 1 <
// neuron_end leaves out the closing bias neuron, so a layer made with size 3 gives three entries
// although it holds four neurons.
std::vector<uint32_t> counts_of_layer(const pelk_network *net, uint32_t layer) {
    std::vector<uint32_t> counts;
    const pelk_layer &l = net->layer_begin[layer];
    for (const pelk_neuron *n = l.neuron_begin; n + 1 < l.neuron_end; ++n) counts.push_back(n->connection_count);
    return counts;
}

uint32_t index_of(const pelk_network *net, const pelk_neuron *n) { return pelk::neuron_index(net, n); }

}  // namespace

TEST(LayeredConstruction, FullyConnectedTwoThreeOne) {
    NetworkPtr net(pelk_create(1.0f, 0.7f, 3, 2u, 3u, 1u));
    ASSERT_NE(net, nullptr);
    // The record counts a bias in each layer: (2+1) + (3+1) + (1+1) = 9. The getter on the next
    // line leaves out the output layer's bias and reports 8.
    EXPECT_EQ(net->total_neurons, 9u);
    EXPECT_EQ(pelk_get_total_neurons(net.get()), 8u);
    EXPECT_EQ(pelk_get_num_input(net.get()), 2u);
    EXPECT_EQ(pelk_get_num_output(net.get()), 1u);
    // Each target connects to the whole layer before it, bias included: 3 * (2+1) + 1 * (3+1) =
    // 13.
    EXPECT_EQ(pelk_get_total_connections(net.get()), 13u);
    EXPECT_EQ(net->connection_rate, 1.0f);
    EXPECT_EQ(net->shortcut_connections, 0u);
    EXPECT_EQ(counts_of_layer(net.get(), 1), (std::vector<uint32_t>{3, 3, 3}));
    EXPECT_EQ(counts_of_layer(net.get(), 2), (std::vector<uint32_t>{4}));
    // Connection j of every neuron comes from neuron j of the layer before,
    // the bias last.
    const pelk_neuron &out = net->layer_begin[2].neuron_begin[0];
    // The input layer fills indices 0 to 2, so the hidden layer starts at 3 and the output reads
    // 3, 4, 5 and then the bias at 6.
    for (uint32_t j = 0; j < 4; ++j) EXPECT_EQ(index_of(net.get(), out.sources[j]), 3 + j);
    const pelk_neuron &hidden = net->layer_begin[1].neuron_begin[1];
    for (uint32_t j = 0; j < 3; ++j) EXPECT_EQ(index_of(net.get(), hidden.sources[j]), j);
    EXPECT_EQ(net->error.error_code, PELK_E_NONE);
}

TEST(LayeredConstruction, ArrayFormAndRateAboveOneGiveTheSameShape) {
    const uint32_t sizes[] = {2, 3, 1};
    NetworkPtr a(pelk_create_array(5.0f, 0.7f, 3, sizes));
    NetworkPtr b(pelk_create_array(1.0f, 0.7f, 3, sizes));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // A rate of 5 is stored as 1, so both networks take the fully connected form and their sources
    // must agree. They are compared as indices because the pointers belong to two different neuron
    // blocks.
    EXPECT_EQ(a->connection_rate, 1.0f);
    EXPECT_EQ(a->total_connections, b->total_connections);
    for (uint32_t i = 0; i < a->total_connections; ++i)
        EXPECT_EQ(index_of(a.get(), pelk::network::first_source(a.get())[i]), index_of(b.get(), pelk::network::first_source(b.get())[i]));
}

// One request with its expected result; counts[l - 1] belongs to layer l, since the input layer
// has no incoming connections.
struct SparseCase {
    std::vector<uint32_t> sizes;
    float rate;
    std::vector<std::vector<uint32_t>> counts;  // per layer after the input layer
};

TEST(LayeredConstruction, SparseConnectionCounts) {
    // The expected counts include one bias connection per target. For 4 to 4 at 0.5, half of 16 is
    // 8, plus 4 biases makes 12, or 3 each. Coverage sets a floor: 3 to 2 at rate 0 still needs 3
    // + 2 = 5 connections, split as 2 and 3.
    const SparseCase cases[] = {
        {{4, 4, 1}, 0.5f, {{3, 3, 3, 3}, {5}}},
        {{3, 2, 1}, 0.0f, {{2, 3}, {3}}},
        // n = 10 over 4 neurons spreads the extra connections evenly.
        {{2, 4, 1}, 0.75f, {{2, 3, 2, 3}, {5}}},
        // The wanted count is formed in double: 0.45f * 30 + 0.5 truncates to
        // 13 (float arithmetic would round up to 14).
        {{6, 5, 1}, 0.45f, {{3, 4, 3, 4, 4}, {6}}},
    };
    for (const auto &c : cases) {
        NetworkPtr net(pelk_create_array(c.rate, 0.7f, static_cast<uint32_t>(c.sizes.size()), c.sizes.data()));
        ASSERT_NE(net, nullptr);
        uint32_t total = 0;
        for (uint32_t l = 1; l < c.sizes.size(); ++l) {
            EXPECT_EQ(counts_of_layer(net.get(), l), c.counts[l - 1]) << "rate " << c.rate << " layer " << l;
            for (uint32_t n : c.counts[l - 1]) total += n;
        }
        EXPECT_EQ(net->total_connections, total);
    }
}

TEST(LayeredConstruction, SparseNetworksHaveBiasFirstDistinctSourcesAndFullCoverage) {
    for (int trial = 0; trial < 20; ++trial) {
        const uint32_t sizes[] = {6, 5, 4, 2};
        // Rates run from 0.3 to 0.87 in steps of 0.03, so the same rules are tried on thin and
        // dense networks.
        NetworkPtr net(pelk_create_array(0.3f + 0.03f * static_cast<float>(trial), 0.7f, 4, sizes));
        ASSERT_NE(net, nullptr);
        for (uint32_t l = 1; l < 4; ++l) {
            const pelk_layer &layer = net->layer_begin[l];
            const pelk_layer &prev = net->layer_begin[l - 1];
            std::set<const pelk_neuron *> covered;
            for (const pelk_neuron *d = layer.neuron_begin; d + 1 < layer.neuron_end; ++d) {
                // This order is the reverse of a fully connected network, where the bias is the
                // last source.
                EXPECT_EQ(d->sources[0], prev.neuron_end - 1);  // bias first
                std::set<const pelk_neuron *> seen;
                for (uint32_t j = 0; j < d->connection_count; ++j) {
                    EXPECT_GE(d->sources[j], prev.neuron_begin);
                    EXPECT_LT(d->sources[j], prev.neuron_end);
                    EXPECT_TRUE(seen.insert(d->sources[j]).second) << "duplicate source";
                    covered.insert(d->sources[j]);
                }
            }
            // The bias is among the covered sources and layer_size counts it too, so the first
            // step expects 6 + 1 = 7.
            EXPECT_EQ(covered.size(), static_cast<size_t>(pelk::layer_size(&prev)));
        }
    }
}

TEST(LayeredConstruction, SparseLayersBeyondWhatOneDrawReachesAreFinishedAndCovered) {
    // 50,000 inputs to 2 outputs at rate 0.9: each output needs some 45,000
    // distinct sources, more than a single 15-bit draw can name; and at a
    // rate just below 1 one output needs every one of 20,000 sources.
    struct Case {
        float rate;
        uint32_t in, out;
    };
    for (const Case c : {Case{0.9f, 50000, 2}, Case{0.99999f, 20000, 2}}) {
        NetworkPtr net(pelk_create(c.rate, 0.7f, 2, c.in, c.out));
        ASSERT_NE(net, nullptr) << c.in;
        const pelk_layer &inputs = net->layer_begin[0];
        // The extra slot is for the input layer's bias, whose offset from neuron_begin is c.in.
        std::vector<bool> covered(c.in + 1, false);
        for (const pelk_neuron *d = net->layer_begin[1].neuron_begin; d + 1 < net->layer_begin[1].neuron_end; ++d)
            for (uint32_t j = 0; j < d->connection_count; ++j) covered[static_cast<size_t>(d->sources[j] - inputs.neuron_begin)] = true;
        EXPECT_EQ(std::count(covered.begin(), covered.end(), false), 0) << c.in;
    }
}

TEST(LayeredConstruction, RateZeroConnectsEachInputExactlyOnce) {
    NetworkPtr net(pelk_create(0.0f, 0.7f, 3, 3u, 2u, 1u));
    ASSERT_NE(net, nullptr);
    // A multiset keeps repeats, so an input connected twice would show up here, where a plain set
    // would hide it. The inner loop starts at 1 because source 0 is the bias.
    std::multiset<uint32_t> sources;
    const pelk_layer &hidden = net->layer_begin[1];
    for (const pelk_neuron *d = hidden.neuron_begin; d + 1 < hidden.neuron_end; ++d)
        for (uint32_t j = 1; j < d->connection_count; ++j) sources.insert(index_of(net.get(), d->sources[j]));
    EXPECT_EQ(sources, (std::multiset<uint32_t>{0, 1, 2}));
}

TEST(LayeredConstruction, InitialWeightsLieInTheirRange) {
    NetworkPtr net(pelk_create(1.0f, 0.7f, 3, 20u, 30u, 5u));
    ASSERT_NE(net, nullptr);
    const pelk_value *w = pelk::network::first_weight(net.get());
    for (uint32_t i = 0; i < net->total_connections; ++i) {
        // Fixed-point weights are whole numbers, so both ends are inclusive. At the default
        // multiplier of 256, -25 is about -0.098 and 24 about 0.094, both inside the
        // floating-point range below.
        if constexpr (kFixed) {
            EXPECT_GE(w[i], -25);
            EXPECT_LE(w[i], 24);
        } else {
            EXPECT_GE(w[i], -0.1);
            EXPECT_LT(w[i], 0.1);
        }
    }
}

TEST(LayeredConstruction, EveryCallReseeds) {
    // Each create call takes a fresh seed, so two networks in a row differ.
    NetworkPtr a(pelk_create(1.0f, 0.7f, 3, 4u, 6u, 2u));
    NetworkPtr b(pelk_create(1.0f, 0.7f, 3, 4u, 6u, 2u));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    bool differ = false;
    // Both networks have the same shape, so one index serves both arrays, and a single unequal
    // weight is enough.
    for (uint32_t i = 0; i < a->total_connections; ++i)
        differ |= pelk::network::first_weight(a.get())[i] != pelk::network::first_weight(b.get())[i];
    EXPECT_TRUE(differ);
}

TEST(LayeredConstruction, RefusedRequests) {
    const uint32_t zero_hidden[] = {2, 0, 1};
    const uint32_t one_layer[] = {2};
    const std::string err = capture_stderr([&] {
        EXPECT_EQ(pelk_create_array(1.0f, 0.7f, 3, zero_hidden), nullptr);
        // The zero-sized layer is tried at rates 1 and 0.5 so that full and sparse requests are
        // both refused, without a message.
        EXPECT_EQ(pelk_create_array(0.5f, 0.7f, 3, zero_hidden), nullptr);
        EXPECT_EQ(pelk_create_array(1.0f, 0.7f, 1, one_layer), nullptr);
        EXPECT_EQ(pelk_create_array(1.0f, 0.7f, 0, one_layer), nullptr);
    });
    EXPECT_EQ(err, "");
}

TEST(LayeredConstruction, HugeLayersFailWithNoMemoryInsteadOfOverflowing) {
    // The first pair of layers alone needs 65536 * 65537 = 4295032832 connections, just past what
    // 32 bits can count.
    const uint32_t huge[] = {65536, 65536, 1};
    const std::string err = capture_stderr([&] { EXPECT_EQ(pelk_create_array(1.0f, 0.7f, 3, huge), nullptr); });
    EXPECT_NE(err.find("PELK Error 11"), std::string::npos);
    // Adding the bias to UINT32_MAX inputs would wrap a 32-bit neuron count to 0.
    const uint32_t too_many_neurons[] = {UINT32_MAX, 1};
    EXPECT_EQ(pelk_create_array(1.0f, 0.7f, 2, too_many_neurons), nullptr);
}

TEST(LayeredConstruction, NegativeAndNanRatesBuildTheSparsestNetwork) {
    const uint32_t sizes[] = {3, 2, 1};
    NetworkPtr zero(pelk_create_array(0.0f, 0.7f, 3, sizes));
    NetworkPtr negative(pelk_create_array(-3.0f, 0.7f, 3, sizes));
    // Ordered comparisons with NaN are false, so a simple range test would not catch it. Only
    // totals are compared, as the choice of sources may differ between networks.
    NetworkPtr nan(pelk_create_array(std::numeric_limits<float>::quiet_NaN(), 0.7f, 3, sizes));
    ASSERT_NE(negative, nullptr);
    ASSERT_NE(nan, nullptr);
    EXPECT_EQ(negative->total_connections, zero->total_connections);
    EXPECT_EQ(nan->total_connections, zero->total_connections);
}

TEST(LayeredConstruction, EveryFailedAllocationReleasesEverything) {
    const uint32_t sizes[] = {3, 4, 2};
    for (float rate : {1.0f, 0.5f}) {
        // Fails the k-th allocation, one later each round, until a construction gets through. The
        // loop therefore needs no fixed number of allocations.
        for (long k = 1;; ++k) {
            pelk::fail_allocation_after(k);
            pelk_network *net = nullptr;
            const std::string err = capture_stderr([&] { net = pelk_create_array(rate, 0.7f, 3, sizes); });
            // The count must be read before the next call, which disarms the failure and restarts
            // the counting.
            const long used = pelk::allocations_counted();
            pelk::fail_allocation_after(0);
            if (net != nullptr) {
                EXPECT_LT(used, k);  // every allocation succeeded: all points have been failed
                // The pointer is held raw inside the loop, so the one successful network is
                // released by hand.
                pelk_destroy(net);
                break;
            }
            EXPECT_NE(err.find("PELK Error 11: Unable to allocate memory."), std::string::npos) << k;
        }
    }
}
