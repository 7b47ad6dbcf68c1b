// Weights and topology through the interface: layer sizes, the weight array
// in file order, the connections it belongs to, single weights, and every
// refusal leaving the network unchanged.
#include <cstdint>
#include <string>
#include <vector>

#include "network/network_record.hpp"
#include "support/test_support.hpp"

using namespace pelk_testing;

namespace {

// Reads the whole weight array, sized from the network because the call accepts only the exact
// count. EXPECT is used since ASSERT cannot appear in a function that returns a value.
std::vector<pelk_value> all_weights(const pelk_network *net) {
    std::vector<pelk_value> w(pelk_get_total_connections(net));
    EXPECT_EQ(pelk_get_weights(net, w.data(), static_cast<uint32_t>(w.size())), 0);
    return w;
}

// Gives the saved file's contents as text, so that two networks, or one network at two moments,
// can be compared with a single string comparison.
std::string saved(pelk_network *net, const std::string &name) {
    const std::string path = temp_path(name);
    pelk_save(net, path.c_str());
    return read_file(path);
}

// A network to build; layers holds the sizes without biases, and connection_rate is ignored when
// shortcut is set.
struct Shape {
    const char *what;
    bool shortcut;
    float connection_rate;
    std::vector<uint32_t> layers;
};

const Shape kShapes[] = {
    {"layered", false, 1.0f, {2, 3, 1}},
    {"sparse", false, 0.5f, {4, 5, 3, 2}},
    {"shortcut", true, 1.0f, {3, 2, 2}},
};

// Builds the shape with the matching array call. The result may be null, so callers assert on it
// first.
NetworkPtr make(const Shape &s) {
    const auto n = static_cast<uint32_t>(s.layers.size());
    return NetworkPtr(s.shortcut ? pelk_create_shortcut_array(0.7f, n, s.layers.data())
                                 : pelk_create_array(s.connection_rate, 0.7f, n, s.layers.data()));
}

}  // namespace

TEST(WeightAccess, LayersAreTheSizesTheNetworkWasMadeWith) {
    for (const Shape &s : kShapes) {
        NetworkPtr net = make(s);
        ASSERT_NE(net, nullptr);
        ASSERT_EQ(pelk_get_num_layers(net.get()), s.layers.size()) << s.what;
        // pelk_get_layer_array takes no length, so the buffer must already have room for each
        // layer; the assertion above makes sure the sizes agree.
        std::vector<uint32_t> layers(s.layers.size(), 0);
        pelk_get_layer_array(net.get(), layers.data());
        EXPECT_EQ(layers, s.layers) << s.what;
    }
}

TEST(WeightAccess, ConnectionsAndWeightsFollowTheNetworkFile) {
    for (const Shape &s : kShapes) {
        SCOPED_TRACE(s.what);
        NetworkPtr net = make(s);
        ASSERT_NE(net, nullptr);
        const uint32_t count = pelk_get_total_connections(net.get());
        std::vector<uint32_t> sources(count), targets(count);
        ASSERT_EQ(pelk_get_connections(net.get(), sources.data(), targets.data(), count), 0);

        // Setting a distinct weight on each connection through its two
        // neurons gives the array back in the same order.
        std::vector<pelk_value> wanted(count);
        // Whole numbers counting from 1 are distinct and exact in both number formats, so a weight
        // that lands on the wrong connection shows up as a mismatch.
        for (uint32_t i = 0; i < count; ++i) {
            wanted[i] = static_cast<pelk_value>(i + 1);
            ASSERT_EQ(pelk_set_weight(net.get(), sources[i], targets[i], wanted[i]), 0) << i;
        }
        EXPECT_EQ(all_weights(net.get()), wanted);

        // The file lists every neuron's incoming connections in this order:
        // "(source weight) " in the connections line, targets non-decreasing.
        const std::string text = saved(net.get(), "net.net");
        // Searching from size - 2 skips the newline that ends the file and finds the one before
        // the last line. With "ab\ncd\n" the search starts at 4, finds 2, and the substring is
        // "cd\n".
        const std::string connections = text.substr(text.rfind('\n', text.size() - 2) + 1);
        std::string expected;
        for (uint32_t i = 0; i < count; ++i) {
            // Targets repeat while one neuron's sources are listed, so equality is allowed here. A
            // source must be strictly smaller, because connections lead from earlier layers to
            // later ones.
            if (i > 0) EXPECT_LE(targets[i - 1], targets[i]);
            EXPECT_LT(sources[i], targets[i]);
            // Large enough for the longest item: an index of up to 10 digits and a %.20e value of
            // up to 28 characters, plus punctuation and the terminator, come to 43.
            char item[64];
            if (kFixed)
                std::snprintf(item, sizeof item, "(%u %d) ", sources[i], static_cast<int>(wanted[i]));
            else
                std::snprintf(item, sizeof item, "(%u %.20e) ", sources[i], static_cast<double>(wanted[i]));
            expected += item;
        }
        EXPECT_EQ(connections, expected + "\n");

        // Either array may be left out.
        std::vector<uint32_t> only_targets(count);
        ASSERT_EQ(pelk_get_connections(net.get(), nullptr, only_targets.data(), count), 0);
        EXPECT_EQ(only_targets, targets);
        // With both arrays left out the count is still checked, and a matching one succeeds.
        EXPECT_EQ(pelk_get_connections(net.get(), nullptr, nullptr, count), 0);
    }
}

TEST(WeightAccess, SetWeightsThenRunAsTheCopyDoes) {
    NetworkPtr a(pelk_create(1.0f, 0.7f, 3, 2u, 3u, 1u));
    NetworkPtr b(pelk_create(1.0f, 0.7f, 3, 2u, 3u, 1u));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const std::vector<pelk_value> w = all_weights(a.get());
    // The two networks have the same shape but were given their starting weights separately. Once
    // the weights are copied, the saved files must match character for character.
    ASSERT_EQ(pelk_set_weights(b.get(), w.data(), static_cast<uint32_t>(w.size())), 0);
    EXPECT_EQ(saved(a.get(), "a.net"), saved(b.get(), "b.net"));
}

TEST(WeightAccess, RefusalsChangeNothing) {
    NetworkPtr net(pelk_create(1.0f, 0.7f, 3, 2u, 3u, 1u));
    ASSERT_NE(net, nullptr);
    pelk_set_error_log(&net->error, nullptr);
    // This text is the reference for the final comparison, after the refused calls on this
    // network.
    const std::string before = saved(net.get(), "before.net");
    const uint32_t count = pelk_get_total_connections(net.get());
    // Arrays made for a 2-4-1 network, one weight too few and one too many.
    std::vector<pelk_value> other(count + 4, 5);
    // The fill values 5 and 7 act as markers: if a refused read had written anything, the
    // comparisons after the loop would fail.
    std::vector<uint32_t> indices(count + 4, 7);
    // With 13 connections these are 0, 12, 14, 17 and the largest count. A larger buffer is
    // refused just like a smaller one, so the count has to match exactly.
    const uint32_t wrong_counts[] = {0, count - 1, count + 1, count + 4, UINT32_MAX};
    for (uint32_t wrong : wrong_counts) {
        SCOPED_TRACE(wrong);
        struct Call {
            const char *what;
            int32_t result;
        };
        // The three calls run here, in the order listed, while the array is being initialised; the
        // loop below only looks at their results.
        const Call calls[] = {
            {"set_weights", pelk_set_weights(net.get(), other.data(), wrong)},
            {"get_weights", pelk_get_weights(net.get(), other.data(), wrong)},
            {"get_connections", pelk_get_connections(net.get(), indices.data(), indices.data(), wrong)},
        };
        for (const Call &c : calls) EXPECT_EQ(c.result, -1) << c.what;
        EXPECT_EQ(pelk_get_errno(&net->error), PELK_E_INVALID_ARGUMENT);
        // Cleared so that the next round sees an error code of its own.
        pelk_reset_errno(&net->error);
    }
    EXPECT_EQ(other, std::vector<pelk_value>(count + 4, 5));
    EXPECT_EQ(indices, std::vector<uint32_t>(count + 4, 7));
    EXPECT_EQ(pelk_set_weights(net.get(), nullptr, count), -1);
    EXPECT_EQ(pelk_get_weights(net.get(), nullptr, count), -1);

    // No connection: an input to the output (2-3-1: inputs 0, 1, bias 2,
    // hidden 3-5, bias 6, output 7), backwards, a bias as target, out of range.
    const uint32_t pairs[][2] = {{0, 7}, {3, 0}, {0, 2}, {0, 8}, {8, 3}, {UINT32_MAX, UINT32_MAX}};
    for (const auto &p : pairs) {
        // Clears the code left by the previous pair, so the check below depends on this call
        // alone.
        pelk_reset_errno(&net->error);
        EXPECT_EQ(pelk_set_weight(net.get(), p[0], p[1], 9), -1) << p[0] << " -> " << p[1];
        EXPECT_EQ(pelk_get_errno(&net->error), PELK_E_INVALID_ARGUMENT);
    }
    // An equal file shows that none of the refused calls altered a saved weight or setting.
    EXPECT_EQ(saved(net.get(), "after.net"), before);

    // No network at all: refused through the thread's last error.
    const std::string errors = capture_stderr([&] {
        // This getter has no error result, so a missing network reads as 0 layers, while the calls
        // below that return a status give -1.
        EXPECT_EQ(pelk_get_num_layers(nullptr), 0u);
        pelk_get_layer_array(nullptr, indices.data());
        EXPECT_EQ(pelk_get_weights(nullptr, other.data(), count), -1);
        EXPECT_EQ(pelk_set_weights(nullptr, other.data(), count), -1);
        EXPECT_EQ(pelk_get_connections(nullptr, nullptr, nullptr, count), -1);
        EXPECT_EQ(pelk_set_weight(nullptr, 0, 3, 1), -1);
    });
    EXPECT_EQ(pelk_get_last_errno(), PELK_E_INVALID_ARGUMENT);
    EXPECT_NE(errors.find("PELK Error 15: Invalid argument: no network.\n"), std::string::npos);
    pelk_get_layer_array(net.get(), nullptr);
    EXPECT_EQ(pelk_get_errno(&net->error), PELK_E_INVALID_ARGUMENT);
}
