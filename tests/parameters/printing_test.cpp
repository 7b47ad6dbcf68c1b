// The parameter report and the connection grid, compared as whole texts.
#include <string>

#include "common/allocation.hpp"
#include "network/network_record.hpp"
#include "support/test_support.hpp"

namespace {

using pelk_testing::capture_stdout;
using pelk_testing::NetworkPtr;

// Returns everything the report writes to standard output as one string, so a changed space or
// line order fails a test as surely as a wrong number.
std::string parameters_of(pelk_network *net) {
    return capture_stdout([&] { pelk_print_parameters(net); });
}

// The same capture for the grid. The network is printed as it stands, so tests that need certain
// letters call set_weights first.
std::string connections_of(pelk_network *net) {
    return capture_stdout([&] { pelk_print_connections(net); });
}

// Every weight i of the network set to values[i] (raw in fixed point).
void set_weights(pelk_network *net, std::initializer_list<pelk_value> values) {
    // The count is checked before the first write, so a list of the wrong length changes no
    // weight. ASSERT_EQ returns from the enclosing function, which is why this helper returns
    // void.
    ASSERT_EQ(values.size(), net->total_connections);
    pelk_value *w = pelk::network::first_weight(net);
    // The weights lie one after another in connection order, so the list reads row by row like the
    // grid: first the connections of the first hidden neuron, then those of the next.
    for (const pelk_value v : values) *w++ = v;
}

// The lines between the connection count and the end of the report, which do
// not depend on the topology.
std::string default_parameter_lines() {
    std::string text =
        "Training algorithm         :  PELK_TRAIN_RPROP\n"
        "Learning rate              :  0.70\n"
        "Activation function hidden :  PELK_SIGMOID_STEPWISE\n"
        "Activation function output :  PELK_SIGMOID_STEPWISE\n";
    // Fixed point prints the steepness as its raw integer (128 for 0.5) and adds two lines for the
    // scaling, which the floating report does not have.
    if constexpr (pelk_testing::kFixed) {
        text +=
            "Activation steepness hidden: 128\n"
            "Activation steepness output: 128\n"
            "Decimal point              :  8\n"
            "Multiplier                 : 256\n";
    } else {
        text +=
            "Activation steepness hidden:  0.50\n"
            "Activation steepness output:  0.50\n";
    }
    text +=
        "Training error function    :  PELK_ERRORFUNC_TANH\n"
        "Quickprop decay            : -0.000100\n"
        "Quickprop mu               :  1.75\n"
        "RPROP increase factor      :  1.20\n"
        "RPROP decrease factor      :  0.50\n"
        "RPROP delta min            :  0.00\n"
        "RPROP delta max            : 50.00\n";
    return text;
}

// The totals follow from the layers: (2 + 1) + (3 + 1) + 1 = 8 neurons and biases, and 3 * 3 + 1 *
// 4 = 13 connections, since each neuron also takes one from the bias of the layer before.
TEST(PrintParameters, NewFullyConnectedNetwork) {
    NetworkPtr net(pelk_create(1.0f, 0.7f, 3, 2u, 3u, 1u));
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(parameters_of(net.get()),
              "Input layer                :  2 neurons, 1 bias\n"
              "  Hidden layer             :  3 neurons, 1 bias\n"
              "Output layer               :  1 neurons\n"
              "Total neurons and biases   :  8\n"
              "Total connections          : 13\n"
              "Connection rate            :  1.00\n"
              "Shortcut connections        :  0\n" +
                  default_parameter_lines());
}

TEST(PrintParameters, HiddenLayersOnePerLineInOrder) {
    // With two layers there is no hidden line at all. Totals: 3 + 1 + 2 = 6 neurons and biases, 2
    // * 4 = 8 connections.
    NetworkPtr none(pelk_create(1.0f, 0.7f, 2, 3u, 2u));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(parameters_of(none.get()),
              "Input layer                :  3 neurons, 1 bias\n"
              "Output layer               :  2 neurons\n"
              "Total neurons and biases   :  6\n"
              "Total connections          :  8\n"
              "Connection rate            :  1.00\n"
              "Shortcut connections        :  0\n" +
                  default_parameter_lines());

    // A shortcut neuron connects to the neurons of all earlier layers but only to the bias of the
    // layer directly before it. That gives 12 * 3 + 4 * 15 + 1 * 19 + 1 * 20 = 135 connections.
    NetworkPtr three(pelk_create_shortcut(0.7f, 5, 2u, 12u, 4u, 1u, 1u));
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(parameters_of(three.get()),
              "Input layer                :  2 neurons, 1 bias\n"
              "  Hidden layer             : 12 neurons, 1 bias\n"
              "  Hidden layer             :  4 neurons, 1 bias\n"
              "  Hidden layer             :  1 neurons, 1 bias\n"
              "Output layer               :  1 neurons\n"
              "Total neurons and biases   : 24\n"
              "Total connections          : 135\n"
              "Connection rate            :  1.00\n"
              "Shortcut connections        :  1\n" +
                  default_parameter_lines());
}

TEST(PrintParameters, ChangedParametersAndNamesOutsideTheTables) {
    // One input and its bias are the only possible sources, and the report shows both connected.
    // The printed rate of 0.50 is thus the requested one, not the share of connections made.
    NetworkPtr net(pelk_create(0.5f, 0.7f, 2, 1u, 1u));
    ASSERT_NE(net, nullptr);
    pelk_set_training_algorithm(net.get(), PELK_TRAIN_QUICKPROP);
    // 1.255f is stored slightly below 1.255, so two decimals print 1.25 and not 1.26.
    pelk_set_learning_rate(net.get(), 1.255f);
    pelk_set_activation_function_hidden(net.get(), PELK_ELLIOT_SYMMETRIC);
    // 14 has no name in the report, which then prints UNKNOWN instead of failing.
    pelk_set_activation_function_output(net.get(), static_cast<pelk_activation_function>(14));
    pelk_set_activation_steepness_hidden(net.get(), pelk_testing::kFixed ? -3 : 1.0);
    // 12.345 prints as 12.35, and the raw 1000 prints in full: the number may grow wider than the
    // default's three digits.
    pelk_set_activation_steepness_output(net.get(), pelk_testing::kFixed ? 1000 : 12.345);
    pelk_set_train_error_function(net.get(), static_cast<pelk_train_error_function>(3));
    pelk_set_quickprop_decay(net.get(), 0.5f);
    pelk_set_rprop_delta_max(net.get(), 123.456f);
    std::string steepness;
    // Kept apart from the expected text below because the fixed-point scaling lines fall in the
    // middle of the report.
    if constexpr (pelk_testing::kFixed)
        steepness =
            "Activation steepness hidden: -3\n"
            "Activation steepness output: 1000\n"
            "Decimal point              :  8\n"
            "Multiplier                 : 256\n";
    else
        steepness =
            "Activation steepness hidden:  1.00\n"
            "Activation steepness output: 12.35\n";
    EXPECT_EQ(parameters_of(net.get()),
              "Input layer                :  1 neurons, 1 bias\n"
              "Output layer               :  1 neurons\n"
              "Total neurons and biases   :  3\n"
              "Total connections          :  2\n"
              "Connection rate            :  0.50\n"
              "Shortcut connections        :  0\n"
              "Training algorithm         :  PELK_TRAIN_QUICKPROP\n"
              "Learning rate              :  1.25\n"
              "Activation function hidden :  PELK_ELLIOT_SYMMETRIC\n"
              "Activation function output :  UNKNOWN\n" +
                  steepness +
                  "Training error function    :  UNKNOWN\n"
                  "Quickprop decay            :  0.500000\n"
                  "Quickprop mu               :  1.75\n"
                  "RPROP increase factor      :  1.20\n"
                  "RPROP decrease factor      :  0.50\n"
                  "RPROP delta min            :  0.00\n"
                  "RPROP delta max            : 123.46\n");

    // The largest numbers do not reach past any table either.
    pelk_set_training_algorithm(net.get(), static_cast<pelk_training_algorithm>(0xFFFFFFFFu));
    // Read as a signed 32-bit number this is -1, so a lookup that checked only the upper bound
    // after such a conversion would read before its table.
    pelk_set_activation_function_hidden(net.get(), static_cast<pelk_activation_function>(0xFFFFFFFFu));
    pelk_set_train_error_function(net.get(), static_cast<pelk_train_error_function>(0xFFFFFFFFu));
    const std::string text = parameters_of(net.get());
    // The line break is part of the searched text, so UNKNOWN has to be the whole value. The rest
    // of the report is already compared in full above.
    EXPECT_NE(text.find("Training algorithm         :  UNKNOWN\n"), std::string::npos);
    EXPECT_NE(text.find("Activation function hidden :  UNKNOWN\n"), std::string::npos);
    EXPECT_NE(text.find("Training error function    :  UNKNOWN\n"), std::string::npos);
}

#ifndef PELK_FIXED  // raw initial weights reach 25; see the weight tests below
// Rows are the neurons that have incoming connections, so bias 6 has a column but no row. Each new
// weight rounds to 0 and shows as 'a', while a dot marks a pair without a connection.
TEST(PrintConnections, NewFullyConnectedNetworkShowsSmallWeights) {
    NetworkPtr net(pelk_create(1.0f, 0.7f, 3, 2u, 3u, 1u));
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(connections_of(net.get()),
              "Layer / Neuron 0123456\n"
              "L   1 / N    3 aaa....\n"
              "L   1 / N    4 aaa....\n"
              "L   1 / N    5 aaa....\n"
              "L   2 / N    7 ...aaaa\n");
}
#endif

TEST(PrintConnections, LettersFollowTheRoundedMagnitude) {
    // Weights of whole numbers read the same in both configurations.
    NetworkPtr net(pelk_create(1.0f, 0.7f, 3, 2u, 3u, 1u));
    ASSERT_NE(net, nullptr);
    // The sign is dropped: -6 and 6 both print 'g'. The 13 values fill three rows of three and
    // then the output row of four, which takes 3, 4, 5, 6 and prints "defg".
    set_weights(net.get(), {-6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(connections_of(net.get()),
              "Layer / Neuron 0123456\n"
              "L   1 / N    3 gfe....\n"
              "L   1 / N    4 dcb....\n"
              "L   1 / N    5 abc....\n"
              "L   2 / N    7 ...defg\n");

    struct Case {
        pelk_value weight;
        char letter;
    };
#ifdef PELK_FIXED
    // Raw integers are used without dividing by the multiplier, so 3 is 'd' and 25 reaches the
    // last letter; anything larger stays at 'z'. INT32_MIN is listed because its magnitude does
    // not fit in an int32_t.
    const Case cases[] = {{3, 'd'},   {-3, 'd'},         {24, 'y'},        {25, 'z'},
                          {-26, 'z'}, {INT32_MAX, 'z'},  {INT32_MIN, 'z'}, {0, 'a'}};
#else
    // 2.5 gives 'd', so halves round away from zero; rounding to even would give 'c'. 24.49 is
    // still 24, 'y'. The magnitude 1e300 fits no integer type, so it has to be limited before any
    // conversion.
    const Case cases[] = {{2.6, 'd'},   {-2.6, 'd'}, {0.49, 'a'}, {-0.49, 'a'}, {2.5, 'd'}, {24.49, 'y'},
                          {25.4, 'z'},  {300, 'z'},  {-1e300, 'z'}, {0.0, 'a'}};
#endif
    for (const Case &c : cases) {
        // The smallest grid: neuron 0 is the input, 1 its bias and 2 the output. Only the first
        // weight varies; the bias weight stays 0, which is the fixed 'a' at the end of the row.
        NetworkPtr small(pelk_create(1.0f, 0.7f, 2, 1u, 1u));
        set_weights(small.get(), {c.weight, 0});
        EXPECT_EQ(connections_of(small.get()),
                  "Layer / Neuron 01\n"
                  "L   1 / N    2 " + std::string(1, c.letter) + "a\n")
            << "weight " << c.weight;
    }
}

TEST(PrintConnections, ShortcutNetworkAndColumnDigits) {
    NetworkPtr net(pelk_create_shortcut(0.7f, 3, 2u, 3u, 1u));
    ASSERT_NE(net, nullptr);
    // The first nine values belong to the three hidden neurons. The last six go to output neuron
    // 7, whose sources are 0, 1 and 3 to 6, so 25 and 24 print "zy", column 2 stays a dot and
    // "xwvu" follows.
    set_weights(net.get(), {0, 1, 2, 3, 4, 5, 6, 7, 8, 25, 24, 23, 22, 21, 20});
    // The output neuron takes no connection from the input layer's bias.
    EXPECT_EQ(connections_of(net.get()),
              "Layer / Neuron 0123456\n"
              "L   1 / N    3 abc....\n"
              "L   1 / N    4 def....\n"
              "L   1 / N    5 ghi....\n"
              "L   2 / N    7 zy.xwvu\n");

    // Column digits run modulo 10; the rows stay aligned under them.
    NetworkPtr wide(pelk_create(1.0f, 0.7f, 2, 11u, 1u));
    ASSERT_NE(wide, nullptr);
    // Eleven inputs and the bias make 12 columns, enough for the header digits to start again at 0
    // after 9.
    set_weights(wide.get(), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    EXPECT_EQ(connections_of(wide.get()),
              "Layer / Neuron 012345678901\n"
              "L   1 / N   12 abcdefghijkl\n");
}

TEST(PrintConnections, NoBufferReportsAndPrintsNothing) {
    NetworkPtr net(pelk_create(1.0f, 0.7f, 3, 2u, 3u, 1u));
    ASSERT_NE(net, nullptr);
    // Without a log, the failure is checked through the error code stored in the network.
    pelk_set_error_log(&net->error, nullptr);
    // Set only after the network exists, so that the allocation made to fail is the printing
    // call's and not one needed to create the network.
    pelk::fail_allocation_after(1);
    const std::string text = connections_of(net.get());
    // Switched back before the checks, so the forced failure cannot carry over into later
    // allocations.
    pelk::fail_allocation_after(0);
    // Not even the header line appears, so the buffer has to be obtained before anything is
    // printed.
    EXPECT_EQ(text, "");
    EXPECT_EQ(pelk_get_errno(&net->error), PELK_E_NO_MEMORY);
}

}  // namespace
