// Parameter getters and setters, and the stepwise rebuilds that the
// activation setters trigger.
#include <cstring>

#include "support/test_support.hpp"

namespace {

using pelk_testing::NetworkPtr;

// Each call builds a separate 2-3-1 network with every connection present, so a test can change
// one and use another as an unchanged reference. The result is not checked for null here.
NetworkPtr new_network() { return NetworkPtr(pelk_create(1.0f, 0.7f, 3, 2u, 3u, 1u)); }

// The four stepwise arrays of one layer group, copied for comparison.
struct Tables {
    // The length 6 also sets how much the helpers below copy, because they pass sizeof of these
    // members to memcpy. The network's arrays must hold at least six pelk_value entries.
    pelk_value results[6];
    pelk_value values[6];
    // Equality is bit for bit, so in the floating configuration even 0.0 and -0.0 would count as
    // different. The tests can ask for this because a rebuild from the same function and steepness
    // has to repeat the same arithmetic.
    bool operator==(const Tables &other) const {
        return std::memcmp(results, other.results, sizeof results) == 0 &&
               std::memcmp(values, other.values, sizeof values) == 0;
    }
};

// Returns a copy, not a view: a snapshot taken before a setter call keeps the old entries when the
// setter rewrites the network's arrays.
Tables hidden_tables(const pelk_network *net) {
    Tables t;
    std::memcpy(t.results, net->stepwise_results_hidden, sizeof t.results);
    std::memcpy(t.values, net->stepwise_values_hidden, sizeof t.values);
    return t;
}

// Gives the same layout as hidden_tables, so snapshots of the two groups can be compared with each
// other as well as with earlier ones of their own.
Tables output_tables(const pelk_network *net) {
    Tables t;
    std::memcpy(t.results, net->stepwise_results_output, sizeof t.results);
    std::memcpy(t.values, net->stepwise_values_output, sizeof t.values);
    return t;
}

// A steepness other than the default 0.5, in the configuration's units.
constexpr pelk_value kOtherSteepness = pelk_testing::kFixed ? 64 : 0.25;

TEST(Accessors, NewNetworkReadsBackTheDefaults) {
    NetworkPtr net = new_network();
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(pelk_get_training_algorithm(net.get()), PELK_TRAIN_RPROP);
    // The getter returns float, hence the f suffix: 0.7 as a double is a different number from
    // 0.7f and the exact comparison would fail.
    EXPECT_EQ(pelk_get_learning_rate(net.get()), 0.7f);
    EXPECT_EQ(pelk_get_activation_function_hidden(net.get()), PELK_SIGMOID_STEPWISE);
    EXPECT_EQ(pelk_get_activation_function_output(net.get()), PELK_SIGMOID_STEPWISE);
    // In fixed point 0.5 is stored as 0.5 * 256 = 128.
    const pelk_value half = pelk_testing::kFixed ? 128 : 0.5;
    EXPECT_EQ(pelk_get_activation_steepness_hidden(net.get()), half);
    EXPECT_EQ(pelk_get_activation_hidden_steepness(net.get()), half);
    EXPECT_EQ(pelk_get_activation_steepness_output(net.get()), half);
    EXPECT_EQ(pelk_get_activation_output_steepness(net.get()), half);
    EXPECT_EQ(pelk_get_train_error_function(net.get()), PELK_ERRORFUNC_TANH);
    EXPECT_EQ(pelk_get_quickprop_decay(net.get()), -0.0001f);
    EXPECT_EQ(pelk_get_quickprop_mu(net.get()), 1.75f);
    EXPECT_EQ(pelk_get_rprop_increase_factor(net.get()), 1.2f);
    EXPECT_EQ(pelk_get_rprop_decrease_factor(net.get()), 0.5f);
    EXPECT_EQ(pelk_get_rprop_delta_min(net.get()), 0.0f);
    EXPECT_EQ(pelk_get_rprop_delta_max(net.get()), 50.0f);
#ifdef PELK_FIXED
    // The two values go together: 8 fractional bits give a multiplier of 2^8 = 256.
    EXPECT_EQ(pelk_get_decimal_point(net.get()), 8u);
    EXPECT_EQ(pelk_get_multiplier(net.get()), 256u);
#endif
}

TEST(Accessors, FloatParametersStoreWhatTheyAreGiven) {
    // Plain function pointers let one loop cover every float parameter; a setter and getter fit
    // only if they have exactly these signatures.
    struct Case {
        const char *name;
        void (*set)(pelk_network *, float);
        float (*get)(const pelk_network *);
    };
    const Case cases[] = {
        {"learning_rate", pelk_set_learning_rate, pelk_get_learning_rate},
        {"quickprop_decay", pelk_set_quickprop_decay, pelk_get_quickprop_decay},
        {"quickprop_mu", pelk_set_quickprop_mu, pelk_get_quickprop_mu},
        {"rprop_increase_factor", pelk_set_rprop_increase_factor, pelk_get_rprop_increase_factor},
        {"rprop_decrease_factor", pelk_set_rprop_decrease_factor, pelk_get_rprop_decrease_factor},
        {"rprop_delta_min", pelk_set_rprop_delta_min, pelk_get_rprop_delta_min},
        {"rprop_delta_max", pelk_set_rprop_delta_max, pelk_get_rprop_delta_max},
    };
    // No validation: negative and odd values are kept bit for bit.
    for (const float value : {0.3f, -7.25f, 1e-30f}) {
        for (const Case &c : cases) {
            // A fresh network per case starts from the defaults, and none of those equals 0.3,
            // -7.25 or 1e-30. The getter can therefore match only if its own setter wrote the
            // field it reads.
            NetworkPtr net = new_network();
            c.set(net.get(), value);
            EXPECT_EQ(c.get(net.get()), value) << c.name;
        }
    }
}

TEST(Accessors, EnumerationsOutsideTheirRangeAreStoredAsGiven) {
    NetworkPtr net = new_network();
    pelk_set_training_algorithm(net.get(), PELK_TRAIN_QUICKPROP);
    EXPECT_EQ(pelk_get_training_algorithm(net.get()), PELK_TRAIN_QUICKPROP);
    // 17 is read back through a cast to uint32_t, which compares the stored number itself and
    // needs no enumerator for it.
    pelk_set_training_algorithm(net.get(), static_cast<pelk_training_algorithm>(17));
    EXPECT_EQ(static_cast<uint32_t>(pelk_get_training_algorithm(net.get())), 17u);

    pelk_set_train_error_function(net.get(), PELK_ERRORFUNC_LINEAR);
    EXPECT_EQ(pelk_get_train_error_function(net.get()), PELK_ERRORFUNC_LINEAR);
    pelk_set_train_error_function(net.get(), static_cast<pelk_train_error_function>(5));
    EXPECT_EQ(static_cast<uint32_t>(pelk_get_train_error_function(net.get())), 5u);

    // An unknown activation function leaves the tables as they were.
    const Tables hidden = hidden_tables(net.get());
    // Both snapshots must be taken before the setters run, or the comparisons below would compare
    // the tables with themselves.
    const Tables output = output_tables(net.get());
    pelk_set_activation_function_hidden(net.get(), static_cast<pelk_activation_function>(42));
    // All 32 bits set: the value must survive storing and reading without being narrowed or
    // clamped.
    pelk_set_activation_function_output(net.get(), static_cast<pelk_activation_function>(0xFFFFFFFFu));
    EXPECT_EQ(static_cast<uint32_t>(pelk_get_activation_function_hidden(net.get())), 42u);
    EXPECT_EQ(static_cast<uint32_t>(pelk_get_activation_function_output(net.get())), 0xFFFFFFFFu);
    EXPECT_TRUE(hidden_tables(net.get()) == hidden);
    EXPECT_TRUE(output_tables(net.get()) == output);
    // Storing an unknown value is not reported as an error either.
    EXPECT_EQ(pelk_get_errno(&net->error), PELK_E_NONE);
}

// Either name of the steepness setter has the same effect: both getters of
// the group change, that group's table is rebuilt, the other group's is not.
TEST(Accessors, SteepnessSettersRebuildTheirOwnGroupOnly) {
    using Setter = void (*)(pelk_network *, pelk_value);
    // The braces turn each function name into a Setter, which gives the loop's list one element
    // type. Both names run through the same checks on a network of their own.
    for (const Setter set : {Setter{pelk_set_activation_steepness_hidden}, Setter{pelk_set_activation_hidden_steepness}}) {
        NetworkPtr net = new_network();
        const Tables hidden = hidden_tables(net.get());
        const Tables output = output_tables(net.get());
        set(net.get(), kOtherSteepness);
        EXPECT_EQ(pelk_get_activation_steepness_hidden(net.get()), kOtherSteepness);
        EXPECT_EQ(pelk_get_activation_hidden_steepness(net.get()), kOtherSteepness);
        // Guards the checks around it: if the steepness did not affect the table, the output group
        // staying equal would prove nothing.
        EXPECT_FALSE(hidden_tables(net.get()) == hidden);
        EXPECT_TRUE(output_tables(net.get()) == output);
        // The rebuilt table is the one a fresh rebuild of the output group
        // with the same steepness gives.
        pelk_set_activation_steepness_output(net.get(), kOtherSteepness);
        // Both groups still have the default PELK_SIGMOID_STEPWISE, so equal steepness must give
        // equal tables whichever group was set first.
        EXPECT_TRUE(output_tables(net.get()) == hidden_tables(net.get()));
    }
    // The mirror image for the output group: here the hidden tables are the ones that must not
    // move.
    for (const Setter set : {Setter{pelk_set_activation_steepness_output}, Setter{pelk_set_activation_output_steepness}}) {
        NetworkPtr net = new_network();
        const Tables hidden = hidden_tables(net.get());
        const Tables output = output_tables(net.get());
        set(net.get(), kOtherSteepness);
        EXPECT_EQ(pelk_get_activation_steepness_output(net.get()), kOtherSteepness);
        EXPECT_EQ(pelk_get_activation_output_steepness(net.get()), kOtherSteepness);
        EXPECT_FALSE(output_tables(net.get()) == output);
        EXPECT_TRUE(hidden_tables(net.get()) == hidden);
    }
}

TEST(Accessors, ActivationSettersRebuildTheirOwnGroupOnly) {
    NetworkPtr net = new_network();
    const Tables output = output_tables(net.get());
    pelk_set_activation_function_hidden(net.get(), PELK_SIGMOID_SYMMETRIC_STEPWISE);
    EXPECT_EQ(pelk_get_activation_function_hidden(net.get()), PELK_SIGMOID_SYMMETRIC_STEPWISE);
    // Serves as the reference twice: for setting the same function again, and for the output group
    // once it gets the same function.
    const Tables symmetric = hidden_tables(net.get());
    EXPECT_LT(symmetric.results[0], 0) << "a symmetric table reaches below zero";
    EXPECT_TRUE(output_tables(net.get()) == output);

    // Setting the same function again rebuilds to the same tables.
    pelk_set_activation_function_hidden(net.get(), PELK_SIGMOID_SYMMETRIC_STEPWISE);
    EXPECT_TRUE(hidden_tables(net.get()) == symmetric);

    // The steepness of both groups is still the default, so the function alone decides the table
    // and the output group must end up with the hidden group's entries.
    pelk_set_activation_function_output(net.get(), PELK_SIGMOID_SYMMETRIC_STEPWISE);
    EXPECT_EQ(pelk_get_activation_function_output(net.get()), PELK_SIGMOID_SYMMETRIC_STEPWISE);
    EXPECT_TRUE(output_tables(net.get()) == symmetric);

    // And back: the tables of a new network return.
    NetworkPtr fresh = new_network();
    // Going back must leave no trace of the symmetric table. The reference is a second network,
    // whose hidden group has never been changed.
    pelk_set_activation_function_hidden(net.get(), PELK_SIGMOID_STEPWISE);
    EXPECT_TRUE(hidden_tables(net.get()) == hidden_tables(fresh.get()));
}

}  // namespace

#ifdef PELK_FIXED
namespace {

// The scaling of a loaded network is the file's: a saved network with its
// decimal point line changed to 10 reads back 10 and 1024.
TEST(Accessors, ScalingOfALoadedNetworkIsTheFiles) {
    // Starts from a file the library wrote itself, so that everything after the edited header
    // stays consistent with the network's topology.
    NetworkPtr created = new_network();
    const std::string path = pelk_testing::temp_path("net");
    pelk_save(created.get(), path.c_str());
    std::string text = pelk_testing::read_file(path);
    const std::string header = "PELK_FIX_1.1\n8\n";
    // The replacement below overwrites a fixed number of characters. Checking the header first
    // makes sure that these are exactly the version line and the decimal point line.
    ASSERT_EQ(text.compare(0, header.size(), header), 0) << text;
    // The new header is one character longer than the old one; replace shifts the rest of the text
    // and leaves it unchanged.
    text.replace(0, header.size(), "PELK_FIX_1.1\n10\n");
    pelk_testing::write_file(path, text);

    NetworkPtr loaded(pelk_create_from_file(path.c_str()));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(pelk_get_decimal_point(loaded.get()), 10u);
    // 2^10 = 1024, although the network that was saved had 256: the multiplier follows the decimal
    // point read from the file.
    EXPECT_EQ(pelk_get_multiplier(loaded.get()), 1024u);
}

}  // namespace
#endif
