// The forward pass in both numeric configurations: hand-built networks with
// chosen weights, and networks from the constructors.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "execution/activation.hpp"
#include "common/value.hpp"
#include "common/allocation.hpp"
#include "network/network_record.hpp"
#include "support/test_support.hpp"

using namespace pelk_testing;

namespace {

// A network built through the storage steps, with sources in the layout
// order of the constructors (the previous layer, bias last; shortcut
// networks first take every earlier layer without its bias) and zero weights.
NetworkPtr build_network(const std::vector<uint32_t> &sizes, float connection_rate, bool shortcut = false) {
    NetworkPtr net(pelk::network::new_network_record(0.7f, static_cast<uint32_t>(sizes.size())));
    net->connection_rate = connection_rate;
    net->shortcut_connections = shortcut ? 1 : 0;
    pelk::execution::rebuild_stepwise_hidden(net.get());
    pelk::execution::rebuild_stepwise_output(net.get());
    for (size_t i = 0; i < sizes.size(); ++i) {
        pelk::network::set_layer_count(net->layer_begin + i, sizes[i] + 1);
        net->total_neurons += sizes[i] + 1;
    }
    net->num_input = sizes.front();
    net->num_output = sizes.back();
    pelk::network::build_neuron_storage(net.get());

    uint32_t earlier = 0;  // non-bias neurons of the layers before the previous one
    for (size_t i = 1; i < sizes.size(); ++i) {
        const uint32_t count = (shortcut ? earlier : 0) + sizes[i - 1] + 1;
        pelk_layer *layer = net->layer_begin + i;
        for (pelk_neuron *n = layer->neuron_begin; n + 1 < layer->neuron_end; ++n) n->connection_count = count;
        net->total_connections += count * sizes[i];
        earlier += sizes[i - 1];
    }
    pelk::network::build_connection_storage(net.get());
    EXPECT_EQ(net->error.error_code, PELK_E_NONE);

    for (pelk_layer *layer = net->layer_begin + 1; layer != net->layer_end; ++layer) {
        for (pelk_neuron *n = layer->neuron_begin; n + 1 < layer->neuron_end; ++n) {
            uint32_t j = 0;
            if (shortcut)
                for (pelk_layer *e = net->layer_begin; e + 1 < layer; ++e)
                    for (pelk_neuron *s = e->neuron_begin; s + 1 < e->neuron_end; ++s) n->sources[j++] = s;
            for (pelk_neuron *s = (layer - 1)->neuron_begin; s != (layer - 1)->neuron_end; ++s) n->sources[j++] = s;
        }
    }
    return net;
}

pelk_neuron *neuron(pelk_network *net, uint32_t layer, uint32_t index) {
    return net->layer_begin[layer].neuron_begin + index;
}

void set_weights(pelk_neuron *n, const std::vector<pelk_value> &weights) {
    ASSERT_EQ(n->connection_count, weights.size());
    for (size_t j = 0; j < weights.size(); ++j) n->weights[j] = weights[j];
}

// A real number in the network's units (exact for multiples of 1/256).
pelk_value real(double x) {
    if constexpr (kFixed)
        return static_cast<pelk_value>(x * 256);
    else
        return x;
}

// One term and a plain sum in the configuration's arithmetic; the callers
// use values whose sums are exact in double, so the order is immaterial.
pelk_value term(pelk_value w, pelk_value v) {
    if constexpr (kFixed)
        return pelk::fixed_multiply(w, v, 8);
    else
        return w * v;
}
pelk_value plain_sum(const std::vector<pelk_value> &terms) {
    pelk_value sum = 0;
    for (pelk_value t : terms) {
        if constexpr (kFixed)
            sum = pelk::wrap_add(sum, t);
        else
            sum += t;
    }
    return sum;
}

pelk_value activate(const pelk_network *net, bool output, pelk_value sum) {
    const pelk::execution::ActivationSetting s =
        output ? pelk::execution::output_activation_setting(net) : pelk::execution::hidden_activation_setting(net);
    pelk_value value = 0;
    EXPECT_TRUE(pelk::execution::activation_step(net, s, sum, &value));
    return value;
}

size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

}  // namespace

TEST(ForwardPass, TwoOneNetworkAsWorkedOut) {
    for (float rate : {1.0f, 0.5f}) {
        NetworkPtr net = build_network({2, 1}, rate);
        pelk_value *out;
#ifdef PELK_FIXED
        set_weights(neuron(net.get(), 1, 0), {77, -51, 26});
        const pelk_value input[] = {256, 128};
        out = pelk_run(net.get(), input);
        // Terms 77, -26 (-6528 >> 8 rounds down) and 26: 64 + (128 * 358) / 562.
        EXPECT_EQ(out[0], 145) << rate;
#else
        set_weights(neuron(net.get(), 1, 0), {0.3, -0.2, 0.1});
        const pelk_value input[] = {1.0, 0.5};
        out = pelk_run(net.get(), input);
        // Added as 0.1, then -0.1, then 0.3; segment 2 of the table, not the
        // exact sigmoid's 0.574443.
        const double sum = ((0.0 + 0.1 * 1.0) + -0.2 * 0.5) + 0.3 * 1.0;
        const pelk::execution::ActivationSetting s = pelk::execution::output_activation_setting(net.get());
        const double *x = s.values;
        const double *y = s.results;
        EXPECT_EQ(out[0], ((y[3] - y[2]) * (sum - x[2])) / (x[3] - x[2]) + y[2]) << rate;
        EXPECT_NEAR(out[0], 0.568268, 1e-6) << rate;
#endif
        EXPECT_EQ(out, net->outputs);
        EXPECT_EQ(net->error.error_code, PELK_E_NONE);
    }
}

TEST(ForwardPass, ShortcutWeightsFollowTheLayerOrder) {
    NetworkPtr net = build_network({2, 2, 1}, 1.0f, true);
    pelk_neuron *out = neuron(net.get(), 2, 0);
    ASSERT_EQ(out->connection_count, 5u);
    // The full path must not follow sources: point them all at one neuron.
    for (uint32_t j = 0; j < 5; ++j) out->sources[j] = neuron(net.get(), 0, 0);
    const std::vector<pelk_value> hw0 = {real(0.5), real(-0.25), real(0.125)};
    const std::vector<pelk_value> hw1 = {real(-0.75), real(1.0), real(0.25)};
    const std::vector<pelk_value> ow = {real(0.25), real(-0.5), real(1.5), real(-1.25), real(0.375)};
    set_weights(neuron(net.get(), 1, 0), hw0);
    set_weights(neuron(net.get(), 1, 1), hw1);
    set_weights(out, ow);
    const pelk_value input[] = {real(0.5), real(-1.0)};
    const pelk_value *result = pelk_run(net.get(), input);

    const pelk_value one = real(1.0);
    const pelk_value h0 = activate(net.get(), false,
                                   plain_sum({term(hw0[0], input[0]), term(hw0[1], input[1]), term(hw0[2], one)}));
    const pelk_value h1 = activate(net.get(), false,
                                   plain_sum({term(hw1[0], input[0]), term(hw1[1], input[1]), term(hw1[2], one)}));
    EXPECT_EQ(neuron(net.get(), 1, 0)->value, h0);
    EXPECT_EQ(neuron(net.get(), 1, 1)->value, h1);
    // Inputs, then hidden neurons, then the hidden bias; the input bias does
    // not feed the output neuron.
    const pelk_value sum = plain_sum(
        {term(ow[0], input[0]), term(ow[1], input[1]), term(ow[2], h0), term(ow[3], h1), term(ow[4], one)});
    EXPECT_EQ(result[0], activate(net.get(), true, sum));
}

TEST(ForwardPass, ConnectionRateChoosesThePath) {
    // Sources deliberately out of layout order: the full path pairs weight j
    // with neuron j of the previous layer, the sparse path with source j.
    const std::vector<pelk_value> w = {real(0.75), real(-0.5), real(-1.25)};
    const pelk_value input[] = {real(0.5), real(0.25)};
    const pelk_value one = real(1.0);
    const pelk_value full_sum = plain_sum({term(w[0], input[0]), term(w[1], input[1]), term(w[2], one)});
    const pelk_value sparse_sum = plain_sum({term(w[0], one), term(w[1], input[1]), term(w[2], input[0])});

    struct Case {
        float rate;
        bool full;
    };
    const Case cases[] = {{1.0f, true}, {1.5f, true}, {0.999f, false}, {0.0f, false}, {std::nanf(""), false}};
    for (const Case &c : cases) {
        NetworkPtr net = build_network({2, 1}, c.rate);
        pelk_neuron *out = neuron(net.get(), 1, 0);
        set_weights(out, w);
        out->sources[0] = neuron(net.get(), 0, 2);
        out->sources[2] = neuron(net.get(), 0, 0);
        const pelk_value expected = activate(net.get(), true, c.full ? full_sum : sparse_sum);
        ASSERT_NE(activate(net.get(), true, full_sum), activate(net.get(), true, sparse_sum));
        EXPECT_EQ(pelk_run(net.get(), input)[0], expected) << c.rate;
    }
}

TEST(ForwardPass, BiasNeuronsHoldOneAndTheOutputBiasIsLeftAlone) {
    NetworkPtr net = build_network({2, 3, 2}, 1.0f);
    const pelk_value sentinel = real(0.375);
    neuron(net.get(), 2, 2)->value = sentinel;
    net->outputs[2] = sentinel;
    const pelk_value input[] = {real(0.5), real(0.25)};
    pelk_run(net.get(), input);
    EXPECT_EQ(neuron(net.get(), 0, 2)->value, real(1.0));
    EXPECT_EQ(neuron(net.get(), 1, 3)->value, real(1.0));
    EXPECT_EQ(neuron(net.get(), 2, 2)->value, sentinel);
    EXPECT_EQ(net->outputs[2], sentinel);
    EXPECT_EQ(neuron(net.get(), 0, 0)->value, input[0]);
    EXPECT_EQ(neuron(net.get(), 0, 1)->value, input[1]);
    // All weights 0: every sum is 0, so every computed neuron holds f(0).
    EXPECT_EQ(net->outputs[0], activate(net.get(), true, 0));
    EXPECT_EQ(neuron(net.get(), 1, 2)->value, activate(net.get(), false, 0));
}

TEST(ForwardPass, UnusableHiddenFunctionReportsPerNeuronAndKeepsValues) {
    for (uint32_t f : {7u, 10u, 14u, UINT32_MAX}) {
        NetworkPtr net = build_network({2, 3, 1}, 1.0f);
        LogFile log;
        pelk_set_error_log(&net->error, log.get());
        net->activation_function_hidden = static_cast<pelk_activation_function>(f);
        const pelk_value kept[] = {real(0.25), real(-0.5), real(1.0)};
        for (uint32_t i = 0; i < 3; ++i) neuron(net.get(), 1, i)->value = kept[i];
        const std::vector<pelk_value> ow = {real(0.5), real(0.25), real(-0.125), real(0.75)};
        set_weights(neuron(net.get(), 2, 0), ow);
        const pelk_value input[] = {real(0.5), real(0.5)};

        pelk_run(net.get(), input);
        const pelk_value *out = pelk_run(net.get(), input);

        EXPECT_EQ(count_of(log.contents(), "PELK Error 13: Unable to use the selected activation function.\n"), 6u)
            << f;
        EXPECT_EQ(net->error.error_code, PELK_E_USE_ACTIVATION);
        for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(neuron(net.get(), 1, i)->value, kept[i]);
        const pelk_value sum = plain_sum({term(ow[0], kept[0]), term(ow[1], kept[1]), term(ow[2], kept[2]),
                                          term(ow[3], real(1.0))});
        EXPECT_EQ(out[0], activate(net.get(), true, sum)) << f;
    }
}

TEST(ForwardPass, UnusableOutputFunctionReturnsThePreviousOutputs) {
    NetworkPtr net = build_network({2, 2}, 1.0f);
    LogFile log;
    pelk_set_error_log(&net->error, log.get());
    set_weights(neuron(net.get(), 1, 0), {real(0.5), real(0.25), real(0.125)});
    set_weights(neuron(net.get(), 1, 1), {real(-0.5), real(1.0), real(0.0)});
    const pelk_value first_input[] = {real(1.0), real(0.5)};
    const pelk_value second_input[] = {real(-1.0), real(0.0)};
    const pelk_value before[] = {pelk_run(net.get(), first_input)[0], net->outputs[1]};
    EXPECT_EQ(net->error.error_code, PELK_E_NONE);

    net->activation_function_output = PELK_ELLIOT;
    const pelk_value *out = pelk_run(net.get(), second_input);
    EXPECT_EQ(out[0], before[0]);
    EXPECT_EQ(out[1], before[1]);
    EXPECT_EQ(count_of(log.contents(), "PELK Error 13"), 2u);
}

TEST(ForwardPass, SamePointerAndOutputsOnTwoRuns) {
    NetworkPtr net(pelk_create(1.0f, 0.7f, 4, 3u, 5u, 4u, 2u));
    ASSERT_NE(net, nullptr);
    const pelk_value input[] = {real(0.5), real(-0.25), real(1.0)};
    const pelk_value *first = pelk_run(net.get(), input);
    const std::vector<pelk_value> copy(first, first + 2);
    const pelk_value *second = pelk_run(net.get(), input);
    EXPECT_EQ(first, second);
    EXPECT_EQ(second, net->outputs);
    EXPECT_EQ(std::vector<pelk_value>(second, second + 2), copy);
}

TEST(ForwardPass, RunsWithoutAllocating) {
    NetworkPtr net(pelk_create(1.0f, 0.7f, 3, 4u, 6u, 3u));
    ASSERT_NE(net, nullptr);
    const pelk_value input[] = {real(0.5), real(-0.25), real(1.0), real(0.0)};
    pelk::fail_allocation_after(0);
    pelk_run(net.get(), input);
    EXPECT_EQ(pelk::allocations_counted(), 0);
}

// Constructors lay sources out in weight order, so the sparse path computes
// what the full path does. In a layered network that includes the summation
// order; a shortcut neuron sums one run per layer on the full path but a
// single run on the sparse path, so in double the two may differ in rounding.
TEST(ForwardPass, FullAndSparsePathsAgreeOnCreatedNetworks) {
    NetworkPtr layered(pelk_create(1.0f, 0.7f, 4, 5u, 7u, 3u, 2u));
    NetworkPtr shortcut(pelk_create_shortcut(0.7f, 4, 5u, 7u, 3u, 2u));
    ASSERT_NE(layered, nullptr);
    ASSERT_NE(shortcut, nullptr);
    for (pelk_network *net : {layered.get(), shortcut.get()}) {
        // Larger weights than the initial ones, so the sums leave the flat
        // ends of the sigmoid and the outputs differ from input to input.
        pelk_value *w = pelk::network::first_weight(net);
        for (uint32_t i = 0; i < net->total_connections; ++i) w[i] = w[i] * 9;
        for (uint32_t trial = 0; trial < 3; ++trial) {
            pelk_value input[5];
            for (uint32_t i = 0; i < 5; ++i) input[i] = real(0.125 * ((i * 5 + trial * 3) % 9) - 0.5);
            net->connection_rate = 1.0f;
            const pelk_value *out = pelk_run(net, input);
            const std::vector<pelk_value> full(out, out + 2);
            net->connection_rate = 0.999f;
            out = pelk_run(net, input);
            const std::vector<pelk_value> sparse(out, out + 2);
            if (kFixed || net->shortcut_connections == 0) {
                EXPECT_EQ(full, sparse) << net->shortcut_connections << " " << trial;
            } else {
                for (size_t i = 0; i < 2; ++i) EXPECT_NEAR(full[i], sparse[i], 1e-12) << trial;
            }
        }
    }
}

#ifndef PELK_FIXED

namespace {

// The summation rule written out: the leading c mod 4 terms from the highest
// index down, then ((t_i + t_i+1) + t_i+2) + t_i+3 added as one group.
double rule_sum(const std::vector<double> &t) {
    const size_t c = t.size();
    const size_t q = c % 4;
    double sum = 0.0;
    for (size_t j = q; j > 0; --j) sum = sum + t[j - 1];
    for (size_t i = q; i < c; i += 4) {
        const double g = ((t[i] + t[i + 1]) + t[i + 2]) + t[i + 3];
        sum = sum + g;
    }
    return sum;
}

double left_to_right(const std::vector<double> &t) {
    double sum = 0.0;
    for (double x : t) sum = sum + x;
    return sum;
}

// Terms of widely different magnitudes and signs, from a fixed generator, so
// that any other order or grouping rounds differently somewhere.
std::vector<double> awkward_terms(size_t c, uint32_t &state) {
    std::vector<double> t;
    for (size_t i = 0; i < c; ++i) {
        state = state * 1103515245u + 12345u;
        const int exponent = static_cast<int>((state >> 8) % 61) - 30;
        const double fraction = 1.0 + static_cast<double>((state >> 4) % 4096) / 4096.0;
        t.push_back(std::ldexp(fraction, exponent) * ((state & 0x10000u) != 0 ? -1.0 : 1.0));
    }
    return t;
}

// A one-layer network with c connections (c - 1 inputs and the bias), inputs
// of 1.0 and a linear output of steepness 1, so the output is the sum itself.
void check_summation(pelk_network *net, const std::vector<double> &t) {
    net->activation_function_output = PELK_LINEAR;
    net->activation_steepness_output = 1.0;
    set_weights(neuron(net, 1, 0), t);
    const std::vector<double> input(t.size() - 1, 1.0);
    EXPECT_EQ(pelk_run(net, input.data())[0], rule_sum(t)) << t.size();
}

}  // namespace

TEST(ForwardPassFloating, SummationOrderOfSevenTerms) {
    const std::vector<double> t = {1.0, 1e16, -1e16, 1e16, 3.0, 1.0, -1e16};
    const double expected = (((0.0 + t[2]) + t[1]) + t[0]) + (((t[3] + t[4]) + t[5]) + t[6]);
    ASSERT_EQ(rule_sum(t), expected);
    ASSERT_NE(expected, left_to_right(t));

    NetworkPtr hand = build_network({6, 1}, 1.0f);
    check_summation(hand.get(), t);
    NetworkPtr sparse = build_network({6, 1}, 0.5f);
    check_summation(sparse.get(), t);
    NetworkPtr created(pelk_create(1.0f, 0.7f, 2, 6u, 1u));
    ASSERT_NE(created, nullptr);
    check_summation(created.get(), t);
}

TEST(ForwardPassFloating, SummationOrderForEveryRemainder) {
    uint32_t state = 1;
    for (uint32_t inputs = 0; inputs < 11; ++inputs) {
        for (float rate : {1.0f, 0.5f}) {
            NetworkPtr net = build_network({inputs, 1}, rate);
            for (int trial = 0; trial < 20; ++trial) check_summation(net.get(), awkward_terms(inputs + 1, state));
        }
    }
}

// A shortcut neuron adds one run per earlier layer and one for the previous
// layer, each with its own grouping.
TEST(ForwardPassFloating, ShortcutRunsAreSummedOneAfterTheOther) {
    NetworkPtr net = build_network({5, 3, 1}, 1.0f, true);
    net->activation_function_hidden = PELK_LINEAR;
    net->activation_steepness_hidden = 1.0;
    net->activation_function_output = PELK_LINEAR;
    net->activation_steepness_output = 1.0;
    const std::vector<double> input = {1.0, 1.0, 1.0, 1.0, 1.0};
    for (uint32_t i = 0; i < 3; ++i) set_weights(neuron(net.get(), 1, i), {1e16, 1.0, -1e16, 1.0, 1.0, 0.5});
    uint32_t state = 7;
    const std::vector<double> t = awkward_terms(9, state);
    set_weights(neuron(net.get(), 2, 0), t);
    const double h = rule_sum({1e16, 1.0, -1e16, 1.0, 1.0, 0.5});
    const std::vector<double> first(t.begin(), t.begin() + 5);
    const std::vector<double> second = {t[5] * h, t[6] * h, t[7] * h, t[8]};
    // The running sum carries from the first run into the second.
    double sum = rule_sum(first);
    sum = sum + ((second[0] + second[1]) + second[2]) + second[3];
    const double *out = pelk_run(net.get(), input.data());
    EXPECT_EQ(neuron(net.get(), 1, 0)->value, h);
    EXPECT_EQ(out[0], sum);
}

#else  // PELK_FIXED

TEST(ForwardPassFixed, InputRangeWarning) {
    NetworkPtr net = build_network({2, 1}, 1.0f);
    struct Case {
        pelk_value input[2];
        std::string printed;
    };
    const Case cases[] = {
        {{256, -256}, ""},
        {{257, 0},
         "Warning input number 0 is out of range -256 - 256 with value 257, integer overflow may occur.\n"},
        {{0, INT32_MIN},
         "Warning input number 1 is out of range -256 - 256 with value -2147483648, integer overflow may occur.\n"},
        {{-257, INT32_MAX},
         "Warning input number 0 is out of range -256 - 256 with value -257, integer overflow may occur.\n"
         "Warning input number 1 is out of range -256 - 256 with value 2147483647, integer overflow may occur.\n"},
    };
    for (const Case &c : cases) {
        pelk_value *out = nullptr;
        const std::string printed = capture_stdout([&] { out = pelk_run(net.get(), c.input); });
        EXPECT_EQ(printed, c.printed);
        EXPECT_EQ(out, net->outputs);
        EXPECT_EQ(neuron(net.get(), 0, 0)->value, c.input[0]);  // used unchanged
        EXPECT_EQ(neuron(net.get(), 0, 1)->value, c.input[1]);
    }
    EXPECT_EQ(net->error.error_code, PELK_E_NONE);
}

// The inputs are looked at several at a time: an input out of range is
// found at every place among nine and among forty (two vectors of sixteen
// and a tail; the limits themselves are in range), and each gets its own
// line.
TEST(ForwardPassFixed, InputRangeWarningAtEveryPlace) {
    for (uint32_t count : {9u, 40u}) {
        NetworkPtr net = build_network({count, 1}, 1.0f);
        for (uint32_t place = 0; place < count; ++place) {
            for (pelk_value beyond : {257, -257, INT32_MIN, INT32_MAX}) {
                std::vector<pelk_value> input(count);
                for (uint32_t i = 0; i < count; ++i) input[i] = i % 2 == 0 ? 256 : -256;
                input[place] = beyond;
                const std::string printed = capture_stdout([&] { pelk_run(net.get(), input.data()); });
                EXPECT_EQ(printed, "Warning input number " + std::to_string(place) +
                                       " is out of range -256 - 256 with value " + std::to_string(beyond) +
                                       ", integer overflow may occur.\n")
                    << count << " inputs";
                for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(neuron(net.get(), 0, i)->value, input[i]);
            }
        }
    }
    NetworkPtr net = build_network({9, 1}, 1.0f);
    pelk_value two[9] = {0, 300, 0, 0, 0, 0, 0, 0, -300};
    EXPECT_EQ(capture_stdout([&] { pelk_run(net.get(), two); }),
              "Warning input number 1 is out of range -256 - 256 with value 300, integer overflow may occur.\n"
              "Warning input number 8 is out of range -256 - 256 with value -300, integer overflow may occur.\n");
}

TEST(ForwardPassFixed, ProductsWrapAndRoundDown) {
    NetworkPtr net = build_network({1, 1}, 1.0f);
    net->activation_function_output = PELK_THRESHOLD;
    const pelk_value input[] = {65536};
    // 65536 * 65536 keeps the low 32 bits, 0; the bias term is -256 >> 8 = -1.
    // Without the wrap the sum would be 2^24 - 1 and the threshold 256.
    set_weights(neuron(net.get(), 1, 0), {65536, -1});
    capture_stdout([&] { EXPECT_EQ(pelk_run(net.get(), input)[0], 0); });
    // The shift rounds toward minus infinity: -1 * 1 >> 8 is -1, 1 * 1 >> 8 is 0.
    const pelk_value small[] = {1};
    set_weights(neuron(net.get(), 1, 0), {-1, 0});
    EXPECT_EQ(pelk_run(net.get(), small)[0], 0);
    set_weights(neuron(net.get(), 1, 0), {1, 0});
    EXPECT_EQ(pelk_run(net.get(), small)[0], 256);
}

TEST(ForwardPassFixed, SumsWrapWithoutSaturating) {
    // With decimal point 8 a term stays within 2^23; with decimal point 0 two
    // terms of 2^30 each wrap to INT32_MIN, so the output is negative.
    NetworkPtr net = build_network({2, 1}, 1.0f);
    net->decimal_point = 0;
    net->multiplier = 1;
    net->activation_function_output = PELK_THRESHOLD_SYMMETRIC;
    set_weights(neuron(net.get(), 1, 0), {1 << 30, 1 << 30, 0});
    const pelk_value input[] = {1, 1};
    EXPECT_EQ(pelk_run(net.get(), input)[0], -1);
}

TEST(ForwardPassFixed, LinearOutputReportsPerOutputNeuron) {
    NetworkPtr net(pelk_create(1.0f, 0.7f, 3, 2u, 3u, 2u));
    ASSERT_NE(net, nullptr);
    LogFile log;
    pelk_set_error_log(&net->error, log.get());
    net->activation_function_output = PELK_LINEAR;
    const pelk_value input[] = {128, -64};
    const pelk_value *out = pelk_run(net.get(), input);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(count_of(log.contents(), "PELK Error 13"), 2u);
    EXPECT_EQ(net->error.error_code, PELK_E_USE_ACTIVATION);
}

#endif  // PELK_FIXED
