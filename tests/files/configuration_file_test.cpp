// The network configuration file in both numeric configurations: the bytes
// the writer produces, networks that come back unchanged, and hostile or
// broken files that are refused with one error line and nothing leaked.
#include "files/configuration_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "execution/activation.hpp"
#include "common/value.hpp"
#include "common/allocation.hpp"
#include "network/network_record.hpp"
#include "common/random_source.hpp"
#include "support/test_support.hpp"

using namespace pelk_testing;

namespace {

// Checks saving and loading of networks against file text written by hand. Small builders compose
// such text, load_text puts it in a scratch file and keeps the network, the captured standard
// error and the path, and saved_text saves a network and hands back the bytes. Many tests chain
// the two into round trips, where text that is saved, loaded and saved again must match byte for
// byte and both networks must give the same outputs. Refusals are compared with the complete line
// that error_line predicts. The scratch files have fixed names, so a later load or save replaces
// an earlier one.
const std::string kVersion = kFixed ? "PELK_FIX_1.1\n" : "PELK_FLO_1.1\n";
const std::string kOtherVersion = kFixed ? "PELK_FLO_1.1\n" : "PELK_FIX_1.1\n";

// A weight and a steepness as a hand-made file of this configuration spells
// them (0.25 and 0.5 at decimal point 8).
const std::string kW = kFixed ? "64" : "0.25";

// Version line (and decimal point 8) and header line of a hand-made file.
std::string head(unsigned layers, const std::string &rate = "1.000000", unsigned shortcut = 0) {
    // The header holds the layer count, learning rate, connection rate, shortcut flag, hidden and
    // output function numbers, then hidden and output steepness. At decimal point 8 the multiplier
    // is 256, so 128 stands for 0.5. Tests cut and replace this text by offset: the layer count
    // starts at byte 13 behind the version line, or at byte 15 in the fixed form, where the two
    // bytes of the decimal point line come first. Changing the layout here moves those offsets.
    return kVersion + (kFixed ? "8\n" : "") + std::to_string(layers) + " 0.700000 " + rate + " " +
           std::to_string(shortcut) + " 4 4 " + (kFixed ? "128 128" : "0.5 0.5") + "\n";
}

// Connection items with the given sources, every weight kW.
std::string items(std::initializer_list<unsigned> sources) {
    std::string text;
    // Every item is followed by a blank and the line by a line feed, as the writer does it, so a
    // file made with this loses only white space when its last two bytes are dropped.
    for (unsigned s : sources) text += "(" + std::to_string(s) + " " + kW + ") ";
    return text + "\n";
}

// A valid fully connected 2-1 network (neurons 0, 1, bias 2 | output 3, 4).
std::string two_one_file() { return head(2) + "3 2 \n0 0 0 \n3 0 \n" + items({0, 1, 2}); }

// A file of this test and configuration: both test programs run the same
// test names side by side.
std::string file_path(const std::string &name) { return temp_path(std::string(kFixed ? "fixed." : "double.") + name); }

// Owns the network that came from one load, or null when the text was refused. The path is kept
// because the expected error line quotes it.
struct Loaded {
    NetworkPtr net;
    std::string errors;  // what reading wrote to standard error
    std::string path;
};

// The file is complete before the capture starts, so only the reader's own messages land in
// errors. The path is the same for every call, which is fine because the text is needed only while
// pelk_create_from_file runs.
Loaded load_text(const std::string &text) {
    Loaded result;
    result.path = file_path("net");
    write_file(result.path, text);
    result.errors = capture_stderr([&] { result.net.reset(pelk_create_from_file(result.path.c_str())); });
    return result;
}

// Saves to a scratch file and returns its bytes. With to_fixed, result receives what
// pelk_save_to_fixed returned; for a plain save it receives 0, as pelk_save gives no result here.
std::string saved_text(pelk_network *net, bool to_fixed = false, int32_t *result = nullptr) {
    const std::string path = file_path("saved");
    // Removes the file of the previous call, so that a save which writes nothing cannot pass by
    // leaving older bytes to be read.
    std::remove(path.c_str());
    int32_t r = 0;
    if (to_fixed)
        r = pelk_save_to_fixed(net, path.c_str());
    else
        pelk_save(net, path.c_str());
    if (result != nullptr) *result = r;
    return read_file(path);
}

// The one error line that reading writes for a code: the message with the
// file name, cut to the 127 characters that an error text holds.
std::string error_line(int code, const std::string &path) {
    const char *format = "";
    switch (code) {
        case PELK_E_OPEN_CONFIG_READ:
            format = "Unable to open configuration file \"%s\" for reading.\n";
            break;
        case PELK_E_CONFIG_VERSION:
            format = "Wrong version of configuration file, aborting read of configuration file \"%s\".\n";
            break;
        case PELK_E_READ_CONFIG:
            format = "Error reading info from configuration file \"%s\".\n";
            break;
        case PELK_E_READ_NEURON:
            format = "Error reading neuron info from configuration file \"%s\".\n";
            break;
        case PELK_E_READ_CONNECTIONS:
            format = "Error reading connections from configuration file \"%s\".\n";
            break;
        case PELK_E_NO_MEMORY:
            format = "Unable to allocate memory.\n";
            break;
        // The failure is recorded but does not end the function, which goes on with an empty
        // message, so the caller's comparison still runs.
        default:
            ADD_FAILURE() << "no message for code " << code;
    }
    char text[128];
    // The memory message has no place for a name, and printf ignores the surplus argument, so a
    // caller may pass an empty path for that code. A long path loses the end of the message,
    // including its line feed.
    std::snprintf(text, sizeof text, format, path.c_str());
    return "PELK Error " + std::to_string(code) + ": " + text;
}

// Compares all of standard error, so a second line fails the test just as a missing or wrong one
// does.
void expect_one_error_line(const Loaded &loaded, int code) { EXPECT_EQ(loaded.errors, error_line(code, loaded.path)); }

// The default rate of 1 gives a fully connected network; a lower one asks for a sparse network.
// The sizes leave out the bias neurons, which the library adds: sizes 2 and 1 become layers of 3
// and 2 neurons.
NetworkPtr create(std::vector<uint32_t> sizes, float rate = 1.0f) {
    return NetworkPtr(pelk_create_array(rate, 0.7f, static_cast<uint32_t>(sizes.size()), sizes.data()));
}

NetworkPtr create_shortcut(std::vector<uint32_t> sizes) {
    return NetworkPtr(pelk_create_shortcut_array(0.7f, static_cast<uint32_t>(sizes.size()), sizes.data()));
}

// The index counts within the layer, with the bias neuron last. In a 2-1 network, layer 1 index 0
// is neuron 3 of the whole network, and layer 0 index 2 is the input bias.
pelk_neuron *neuron(pelk_network *net, uint32_t layer, uint32_t index) {
    return net->layer_begin[layer].neuron_begin + index;
}

// Copies the outputs into a vector, so the result of one run can be compared after another run has
// taken place.
std::vector<pelk_value> run(pelk_network *net, const std::vector<pelk_value> &input) {
    const pelk_value *out = pelk_run(net, input.data());
    return std::vector<pelk_value>(out, out + net->num_output);
}

// Gives the same input for the same k on every call, and another one for another k. In the fixed
// configuration the sine is scaled by the network's multiplier and rounded, so at decimal point 8
// the values lie in -256 to 256.
std::vector<pelk_value> some_input(const pelk_network *net, int k) {
    std::vector<pelk_value> input;
    for (uint32_t i = 0; i < net->num_input; ++i) {
        const double x = std::sin(1.7 * (i + 1) + k);  // within -1 .. 1
        input.push_back(kFixed ? static_cast<pelk_value>(std::lround(x * pelk::multiplier_of(net))) : x);
    }
    return input;
}

// Stricter than == where zeros are concerned and usable for NaN: 0.0 and -0.0 differ here, while a
// NaN equals another with the same bits.
bool same_bits(pelk_value a, pelk_value b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Topology, sources, weights and steepness bit for bit, and the header.
void expect_same_network(const pelk_network *a, const pelk_network *b) {
    // The fatal checks on layer count, layer sizes and connection total come before the loops that
    // use a's counts to index into b; without them a smaller b would be read past its end. A fatal
    // failure leaves only this function, and the calling test goes on. The connection rate is not
    // compared, so callers that care check it themselves.
    ASSERT_EQ(pelk::num_layers(a), pelk::num_layers(b));
    for (uint32_t l = 0; l < pelk::num_layers(a); ++l)
        ASSERT_EQ(pelk::layer_size(a->layer_begin + l), pelk::layer_size(b->layer_begin + l)) << "layer " << l;
    EXPECT_EQ(a->total_neurons, b->total_neurons);
    EXPECT_EQ(a->num_input, b->num_input);
    EXPECT_EQ(a->num_output, b->num_output);
    ASSERT_EQ(a->total_connections, b->total_connections);
    for (uint32_t n = 0; n < a->total_neurons; ++n)
        EXPECT_EQ(a->layer_begin->neuron_begin[n].connection_count, b->layer_begin->neuron_begin[n].connection_count)
            << "neuron " << n;
    const pelk_value *wa = pelk::network::first_weight(a), *wb = pelk::network::first_weight(b);
    pelk_neuron *const *sa = pelk::network::first_source(a);
    pelk_neuron *const *sb = pelk::network::first_source(b);
    for (uint32_t i = 0; i < a->total_connections; ++i) {
        EXPECT_TRUE(same_bits(wa[i], wb[i])) << "weight " << i << ": " << wa[i] << " " << wb[i];
        // Sources are pointers into each network's own neurons, so they are turned into indexes
        // before they are compared.
        EXPECT_EQ(pelk::neuron_index(a, sa[i]), pelk::neuron_index(b, sb[i])) << "source " << i;
    }
    EXPECT_TRUE(same_bits(a->activation_steepness_hidden, b->activation_steepness_hidden));
    EXPECT_TRUE(same_bits(a->activation_steepness_output, b->activation_steepness_output));
    EXPECT_EQ(a->activation_function_hidden, b->activation_function_hidden);
    EXPECT_EQ(a->activation_function_output, b->activation_function_output);
    EXPECT_EQ(a->shortcut_connections, b->shortcut_connections);
    // The stepwise tables are not in the file. Equal entries show that loading rebuilt them from
    // the function and steepness it had read.
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(same_bits(a->stepwise_values_hidden[i], b->stepwise_values_hidden[i]));
        EXPECT_TRUE(same_bits(a->stepwise_results_output[i], b->stepwise_results_output[i]));
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------

TEST(ConfigurationWriter, ExactBytesOfATwoOneNetwork) {
    NetworkPtr net = create({2, 1});
    ASSERT_NE(net, nullptr);
    // The output neuron has three weights, for inputs 0 and 1 and for the input bias, neuron 2.
    // They are set by hand because the expected text names each of them.
    pelk_value *w = neuron(net.get(), 1, 0)->weights;
    const std::string lines = "3 2 \n0 0 0 \n3 0 \n";
    int32_t result = -2;
    if constexpr (kFixed) {
        w[0] = 77;
        w[1] = -51;
        w[2] = 26;
        const std::string expected =
            "PELK_FIX_1.1\n8\n2 0.700000 1.000000 0 4 4 128 128\n" + lines + "(0 77) (1 -51) (2 26) \n";
        EXPECT_EQ(saved_text(net.get()), expected);
        // Both save functions write the network's own integers.
        EXPECT_EQ(saved_text(net.get(), true, &result), expected);
        EXPECT_EQ(result, 0);
    } else {
        // In the fixed form below the multiplier is 2 to the 15th, 32768, so the weights become
        // 16384, -8192 and 4096, and the steepness of 0.5 becomes 16384.
        w[0] = 0.5;
        w[1] = -0.25;
        w[2] = 0.125;
        EXPECT_EQ(saved_text(net.get()),
                  "PELK_FLO_1.1\n2 0.700000 1.000000 0 4 4 5.00000000000000000000e-01 5.00000000000000000000e-01\n" +
                      lines +
                      "(0 5.00000000000000000000e-01) (1 -2.50000000000000000000e-01) "
                      "(2 1.25000000000000000000e-01) \n");
        // The largest sum, 0.875, is below 1: decimal point 15.
        EXPECT_EQ(saved_text(net.get(), true, &result), "PELK_FIX_1.1\n15\n2 0.700000 1.000000 0 4 4 16384 16384\n" +
                                                            lines + "(0 16384) (1 -8192) (2 4096) \n");
        EXPECT_EQ(result, 15);
    }
    // Neither a plain save nor one to fixed form may leave an error code on the network when it
    // succeeds.
    EXPECT_EQ(net->error.error_code, PELK_E_NONE);
}

TEST(ConfigurationWriter, LayerNeuronAndConnectionLinesOfAThreeLayerNetwork) {
    NetworkPtr net = create({2, 3, 1});
    ASSERT_NE(net, nullptr);
    const std::string text = saved_text(net.get());
    std::vector<std::string> lines;
    // Relies on every line, the last one included, ending in a line feed. If one were missing,
    // find would return npos, end + 1 would wrap to 0 and the loop would start over from the
    // beginning.
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = text.find('\n', pos);
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    const size_t first = kFixed ? 3 : 2;  // the layer line
    // From the layer line on there are five lines: the layer sizes, one line of connection counts
    // for each of the three layers, and a single line with all connections.
    ASSERT_EQ(lines.size(), first + 5);
    EXPECT_EQ(lines[first - 1].substr(0, 2), "3 ");
    // Sizes 2, 3 and 1 with a bias neuron added to each layer. The bias neurons are also the
    // reason for the closing 0 in each count line, since they take no input.
    EXPECT_EQ(lines[first], "3 4 2 ");
    EXPECT_EQ(lines[first + 1], "0 0 0 ");
    EXPECT_EQ(lines[first + 2], "3 3 3 0 ");
    EXPECT_EQ(lines[first + 3], "4 0 ");
    std::vector<unsigned long> sources;
    const std::string &connections = lines[first + 4];
    // Each search starts one past the last parenthesis found, and stoul stops at the blank behind
    // the source index, so only the sources are collected and the weights are passed over.
    for (size_t pos = connections.find('('); pos != std::string::npos; pos = connections.find('(', pos + 1))
        sources.push_back(std::stoul(connections.substr(pos + 1)));
    // Indexes run through the whole network: 0 to 2 are the input layer, 3 to 6 the hidden layer
    // with bias 6. The three hidden neurons each list 0, 1, 2, and the output neuron lists 3, 4,
    // 5, 6, which makes 13 items in order of the owning neuron.
    EXPECT_EQ(sources, (std::vector<unsigned long>{0, 1, 2, 0, 1, 2, 0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(connections.back(), ' ');
}

#ifndef PELK_FIXED
TEST(ConfigurationWriter, DecimalPointFromTheLargestSumOfAbsoluteWeights) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The largest sum of absolute weights that a neuron is given, and the decimal point that
    // saving to fixed form must choose for it.
    struct Case {
        double largest;
        int32_t decimal_point;
    };
    // The other neuron's sum is 0.5, so a largest sum below it does not count.
    const Case cases[] = {{0.0, 15},
                          {0.999, 15},
                          {1.0, 14},
                          {3.7, 14},
                          {4.0, 13},
                          {100.0, 11},
                          {1000.0, 10},
                          {std::ldexp(1.0, 28) - 1, 1},
                          {std::ldexp(1.0, 28), 0},
                          {std::ldexp(1.0, 40), 0},
                          {1e308, 0},
                          {inf, 0},
                          {nan, 0}};
    for (const Case &c : cases) {
        NetworkPtr net = create({1, 2});
        ASSERT_NE(net, nullptr);
        pelk_value *a = neuron(net.get(), 1, 0)->weights;
        pelk_value *b = neuron(net.get(), 1, 1)->weights;
        // The two halves have opposite signs, so their plain sum is 0 and only a sum of absolute
        // values reaches c.largest. Halving also keeps 1e308 finite when the parts are added up
        // again. The expected decimal points drop by one for each factor of four from 1 on: 100
        // lies between 64 and 256, three factors up, which gives 14 - 3 = 11. At 2 to the 28th the
        // value reaches 0 and stays there, for infinity and NaN too.
        a[0] = -c.largest / 2;
        a[1] = c.largest / 2;
        b[0] = 0.25;
        b[1] = -0.25;
        int32_t result = -2;
        const std::string text = saved_text(net.get(), true, &result);
        EXPECT_EQ(result, c.decimal_point) << c.largest;
        // The version line takes 13 bytes, so the decimal point starts at offset 13 and runs to
        // the next line feed. The file must state the same number that the function returned.
        EXPECT_EQ(text.substr(13, text.find('\n', 13) - 13), std::to_string(c.decimal_point)) << c.largest;
    }
}

TEST(ConfigurationWriter, FixedFormRoundsWeightsAndTruncatesSteepness) {
    NetworkPtr net = create({3, 1});
    ASSERT_NE(net, nullptr);
    pelk_value *w = neuron(net.get(), 1, 0)->weights;
    // At decimal point 14 the multiplier is 16384, so this weight becomes about 52427.65 and must
    // be written as 52428, where cutting off the fraction would give 52427.
    w[0] = 3.19993;  // with the others the sum is 3.7: decimal point 14
    w[1] = 0.5;
    // The two small weights sit on either side of half a unit: -0.00003 scales to about -0.49 and
    // becomes 0, while -0.00004 scales to about -0.66 and becomes -1.
    w[2] = -0.00003;
    w[3] = -0.00004;
    net->activation_steepness_hidden = 0.3;
    // Scaled, the two values are 4915.2 and -4915.2. The negative one must move toward zero to
    // -4915; rounding down would give -4916.
    net->activation_steepness_output = -0.3;
    int32_t result = -2;
    const std::string text = saved_text(net.get(), true, &result);
    EXPECT_EQ(result, 14);
    EXPECT_NE(text.find("\n2 0.700000 1.000000 0 4 4 4915 -4915\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n(0 52428) (1 8192) (2 0) (3 -1) \n"), std::string::npos) << text;
}

TEST(ConfigurationWriter, FixedFormSaturatesWhatDoesNotFit) {
    const double inf = std::numeric_limits<double>::infinity();
    NetworkPtr net = create({1, 2});
    ASSERT_NE(net, nullptr);
    pelk_value *a = neuron(net.get(), 1, 0)->weights;
    pelk_value *b = neuron(net.get(), 1, 1)->weights;
    // An infinite sum leaves decimal point 0 and so a multiplier of 1, which means the values meet
    // the 32-bit limits unscaled: 1e12 becomes 2147483647, -1e12 and minus infinity become
    // -2147483648, and NaN becomes 0.
    a[0] = 1e12;
    a[1] = -inf;
    b[0] = std::numeric_limits<double>::quiet_NaN();
    b[1] = -1e12;
    net->activation_steepness_hidden = 3e9;
    net->activation_steepness_output = -inf;
    int32_t result = -2;
    const std::string text = saved_text(net.get(), true, &result);
    EXPECT_EQ(result, 0);
    EXPECT_NE(text.find(" 4 4 2147483647 -2147483648\n"), std::string::npos) << text;
    // Both output neurons list source 0, the input, and source 1, its bias, so the pair of indexes
    // appears twice, first for a and then for b.
    EXPECT_NE(text.find("\n(0 2147483647) (1 -2147483648) (0 0) (1 -2147483648) \n"), std::string::npos) << text;
}
#endif

TEST(ConfigurationWriter, FailuresToOpenOrWriteAreReported) {
    NetworkPtr net = create({2, 1});
    ASSERT_NE(net, nullptr);
    LogFile log;
    // Sends the network's messages to a file of the test, where the exact line can be read back.
    pelk_set_error_log(&net->error, log.get());

    const std::string missing = std::string(PELK_TEST_TMP_DIR) + "/no such directory/net";
    EXPECT_EQ(pelk_save_to_fixed(net.get(), missing.c_str()), -1);
    EXPECT_EQ(net->error.error_code, PELK_E_OPEN_CONFIG_WRITE);
    // Read before the next failing save, which could add to the same log.
    EXPECT_EQ(log.contents(), "PELK Error 2: Unable to open configuration file \"" + missing + "\" for writing.\n");
    // Clears the code between the attempts. Otherwise the code left by one save would satisfy the
    // check on the next.
    pelk_reset_errno(&net->error);
    pelk_save(net.get(), missing.c_str());
    EXPECT_EQ(net->error.error_code, PELK_E_OPEN_CONFIG_WRITE);

    // A full disk: the stream opens, the writing fails.
    if (FILE *probe = std::fopen("/dev/full", "w")) {
        // The probe only finds out whether this system has the device; where it has none, this
        // part is skipped.
        std::fclose(probe);
        pelk_reset_errno(&net->error);
        EXPECT_EQ(pelk_save_to_fixed(net.get(), "/dev/full"), -1);
        EXPECT_EQ(net->error.error_code, PELK_E_OPEN_CONFIG_WRITE);
        pelk_reset_errno(&net->error);
        // With stdio buffering, so short a file may reach the device only when the stream is
        // flushed or closed, so the error has to be noticed there too and not only while values
        // are printed.
        pelk_save(net.get(), "/dev/full");
        EXPECT_EQ(net->error.error_code, PELK_E_OPEN_CONFIG_WRITE);
    }

    // A successful save leaves an earlier code alone.
    net->error.error_code = PELK_E_USE_ACTIVATION;
    EXPECT_FALSE(saved_text(net.get()).empty());
    EXPECT_GE(pelk_save_to_fixed(net.get(), file_path("fixed").c_str()), 0);
    EXPECT_EQ(net->error.error_code, PELK_E_USE_ACTIVATION);
}

// ---------------------------------------------------------------------------
// Reader: networks that come back unchanged
// ---------------------------------------------------------------------------

TEST(ConfigurationReader, SavedNetworksComeBackUnchanged) {
    // One network to build and send through a file. The rate applies only to networks without
    // shortcut connections, as create_shortcut takes none.
    struct Case {
        const char *name;
        std::vector<uint32_t> sizes;
        float rate;
        bool shortcut;
        pelk_activation_function hidden;
        pelk_activation_function output;
    };
    const Case cases[] = {
        {"fully connected", {2, 3, 1}, 1.0f, false, PELK_SIGMOID_STEPWISE, PELK_SIGMOID_STEPWISE},
        {"sparse", {4, 6, 3}, 0.5f, false, PELK_SIGMOID_SYMMETRIC_STEPWISE, PELK_SIGMOID_STEPWISE},
        {"shortcut", {2, 3, 2, 1}, 1.0f, true, PELK_SIGMOID_STEPWISE, PELK_SIGMOID_SYMMETRIC_STEPWISE},
        {"four layers", {3, 4, 4, 2}, 1.0f, false, PELK_SIGMOID_SYMMETRIC, PELK_SIGMOID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NetworkPtr net = c.shortcut ? create_shortcut(c.sizes) : create(c.sizes, c.rate);
        ASSERT_NE(net, nullptr);
        pelk_set_learning_rate(net.get(), 0.33f);
        pelk_set_activation_function_hidden(net.get(), c.hidden);
        pelk_set_activation_function_output(net.get(), c.output);
        // Makes the random weights below repeatable. It comes after the network was created, so it
        // has no influence on how a sparse network chose its sources.
        pelk::seed_random(7);
        pelk_value *w = pelk::network::first_weight(net.get());
        if constexpr (kFixed) {
            pelk_set_activation_steepness_hidden(net.get(), 97);
            pelk_set_activation_steepness_output(net.get(), 301);
            pelk_randomize_weights(net.get(), -600, 600);
            // Set after the randomizing, which would overwrite them. The limits of the type show
            // whether an intermediate conversion narrows a weight.
            w[0] = std::numeric_limits<int32_t>::min();
            w[1] = std::numeric_limits<int32_t>::max();
            w[2] = -1;
        } else {
            pelk_set_activation_steepness_hidden(net.get(), 0.37);
            pelk_set_activation_steepness_output(net.get(), 1.0 / 3);
            pelk_randomize_weights(net.get(), -2.0, 2.0);
            // Values that a careless text form would change: a zero with a sign, the smallest
            // subnormal number, a fraction without an exact decimal form and a very large
            // magnitude. The writer prints 21 significant digits, more than the 17 that bring any
            // double back exactly.
            w[0] = -0.0;
            w[1] = std::numeric_limits<double>::denorm_min();
            w[2] = 1.0 / 3;
            w[3] = -1e300;
        }

        const std::string text = saved_text(net.get());
        Loaded loaded = load_text(text);
        ASSERT_NE(loaded.net, nullptr);
        EXPECT_EQ(loaded.errors, "");
        EXPECT_EQ(loaded.net->error.error_code, PELK_E_NONE);
        expect_same_network(net.get(), loaded.net.get());
        EXPECT_EQ(loaded.net->learning_rate, net->learning_rate);
        EXPECT_EQ(loaded.net->connection_rate, net->connection_rate);
#ifdef PELK_FIXED
        // The file states only the decimal point; the multiplier has to be derived from it, 1
        // shifted left by 8, which is 256.
        EXPECT_EQ(loaded.net->decimal_point, 8u);
        EXPECT_EQ(loaded.net->multiplier, 256u);
#endif
        // Equal fields alone do not show that the loaded network computes alike, so both run on
        // three inputs and the outputs must agree in every byte.
        for (int k = 0; k < 3; ++k) {
            const std::vector<pelk_value> input = some_input(net.get(), k);
            const std::vector<pelk_value> expected = run(net.get(), input);
            const std::vector<pelk_value> actual = run(loaded.net.get(), input);
            EXPECT_EQ(std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(pelk_value)), 0);
        }
        // Saving the loaded copy must give the first file again, which also covers header values
        // that no check above looks at.
        EXPECT_EQ(saved_text(loaded.net.get()), text);
    }
}

#ifndef PELK_FIXED
TEST(ConfigurationReader, RealsReadAsTheCLibraryReadsThem) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Values that the writer itself produces come back bit for bit.
    for (double v : {inf, -inf, nan, -nan}) {
        NetworkPtr net = create({2, 1});
        ASSERT_NE(net, nullptr);
        // Only one weight is changed, and comparing bits rather than values lets NaN pass and
        // keeps the sign of infinity and NaN under test.
        neuron(net.get(), 1, 0)->weights[1] = v;
        Loaded loaded = load_text(saved_text(net.get()));
        ASSERT_NE(loaded.net, nullptr);
        EXPECT_TRUE(same_bits(neuron(loaded.net.get(), 1, 0)->weights[1], v)) << v;
    }
    // Other spellings, as strtod takes them.
    struct Case {
        const char *text;
        double value;
    };
    // Covers hexadecimal reals, where 0x1p-2 is 1 times 2 to the -2 or 0.25, a missing leading
    // digit, overflow to infinity, underflow to zero and a zero that must keep its sign.
    const Case cases[] = {{"0x1p-2", 0.25}, {"+.25", 0.25}, {"2.5e-1", 0.25}, {"1e999", inf}, {"-1E999", -inf},
                          {"INF", inf},     {"-0", -0.0},   {"1e-400", 0.0},  {"7", 7.0},     {"nan(12)", nan}};
    for (const Case &c : cases) {
        Loaded loaded = load_text(head(2) + "3 2 \n0 0 0 \n3 0 \n(0 " + c.text + ") (1 1) (2 1) \n");
        ASSERT_NE(loaded.net, nullptr) << c.text << loaded.errors;
        const double w = neuron(loaded.net.get(), 1, 0)->weights[0];
        // What bits a NaN with text in parentheses gets is left to the C library, so here it only
        // has to be some NaN.
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(w)) << c.text;
        else
            EXPECT_TRUE(same_bits(w, c.value)) << c.text << " " << w;
    }
}
#endif

TEST(ConfigurationReader, FormattedInputSpellingsReadTheSame) {
    // The saved form of this plain file is the yardstick. The input text itself would not do,
    // because the writer spells reals in its own way.
    Loaded canonical = load_text(two_one_file());
    ASSERT_NE(canonical.net, nullptr);
    const std::string expected = saved_text(canonical.net.get());

    std::string spread = two_one_file().substr(head(2).size());
    // Replaces each blank with seven characters of white space and then steps over all seven. With
    // a smaller step the search would find the blanks it has just inserted and never finish.
    // Blanks inside the connection items are widened as well.
    for (size_t pos = 0; (pos = spread.find(' ', pos)) != std::string::npos; pos += 7)
        spread.replace(pos, 1, " \t\r\n\f\v ");
    const std::string w = kW;
    // The leading zeros must not turn the number octal: +0064 is 64, where octal would give 52. In
    // the other configuration 0x1p-2 is 0.25 again.
    const std::string other_w = kFixed ? "+0064" : "0x1p-2";
    const std::vector<std::pair<const char *, std::string>> variants = {
        {"counts on one line", head(2) + "3 2 0 0 0 3 0 " + items({0, 1, 2})},
        {"counts on many lines", head(2) + "3\n2\n0\n0\n0\n3\n0\n" + items({0, 1, 2})},
        {"runs of white space", head(2) + spread},
        {"no blank between items", head(2) + "3 2 \n0 0 0 \n3 0 \n(0 " + w + ")(1 " + w + ")(2 " + w + ")"},
        {"white space inside items", head(2) + "3 2 \n0 0 0 \n3 0 \n(\n0\t" + w + ") ( 1 " + w + ") (2\n" + w + ")"},
        {"signs and leading zeros", head(2) + "+3 02 \n+0 -0 00 \n+3 0 \n(+0 " + w + ") (01 " + w + ") (2 " + w + ")"},
        {"another spelling of the weight",
         head(2) + "3 2 \n0 0 0 \n3 0 \n(0 " + other_w + ") (1 " + w + ") (2 " + w + ")"},
        {"text after the last item", two_one_file() + "anything (9 at all"},
        {"no line feed at the end", two_one_file().substr(0, two_one_file().size() - 2)},
    };
    // Text behind the last item is also among the variants: the counts say how many items to read,
    // and whatever follows them is left alone.
    for (const auto &[name, text] : variants) {
        Loaded loaded = load_text(text);
        ASSERT_NE(loaded.net, nullptr) << name << "\n" << loaded.errors;
        EXPECT_EQ(loaded.errors, "") << name;
        EXPECT_EQ(saved_text(loaded.net.get()), expected) << name;
    }
}

TEST(ConfigurationReader, FewerThanTwoLayersGiveNoneWithoutAMessage) {
    // A null network alone does not tell this case from a refused file; the empty error text does.
    for (unsigned layers : {0u, 1u}) {
        Loaded loaded = load_text(head(layers) + "3 \n0 0 0 \n");
        EXPECT_EQ(loaded.net, nullptr);
        EXPECT_EQ(loaded.errors, "");
    }
}

TEST(ConfigurationReader, MissingFileAndWrongVersions) {
    const std::string missing = file_path("missing");
    // Removes what an earlier run may have left, so the open really fails.
    std::remove(missing.c_str());
    const std::string errors = capture_stderr([&] { EXPECT_EQ(pelk_create_from_file(missing.c_str()), nullptr); });
    EXPECT_EQ(errors, error_line(PELK_E_OPEN_CONFIG_READ, missing));

    const std::string rest = two_one_file().substr(kVersion.size());
    // The line feed belongs to the version line, so a file that ends just before it, or has a
    // carriage return in front of it, is refused. Keeping the first 11 characters and adding a 0
    // turns 1.1 into 1.0.
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"empty", ""},
        {"shorter than the version line", kVersion.substr(0, 12)},
        {"the other form", kOtherVersion + rest},
        {"carriage return before the line feed", kVersion.substr(0, 12) + "\r\n" + rest},
        {"another version", kVersion.substr(0, 11) + "0\n" + rest},
    };
    for (const auto &[name, text] : cases) {
        Loaded loaded = load_text(text);
        EXPECT_EQ(loaded.net, nullptr) << name;
        expect_one_error_line(loaded, PELK_E_CONFIG_VERSION);
    }
}

// ---------------------------------------------------------------------------
// Reader: files cut short, hostile and odd files
// ---------------------------------------------------------------------------

// The items of a file the writer wrote, each with the code that reading
// reports when the file ends before it: the decimal point and header lines
// (4), the layer and neuron lines (5), the connection items (6).
struct Item {
    // Byte offsets into the text, with end one past the last character of the item.
    size_t begin, end;
    int code;
};

std::vector<Item> items_of(const std::string &text) {
    std::vector<std::pair<size_t, size_t>> lines;
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = text.find('\n', pos);
        lines.emplace_back(pos, end);
        pos = end + 1;
    }
    const size_t header_line = kFixed ? 2 : 1;
    std::vector<Item> result;
    for (size_t l = 1; l < lines.size(); ++l) {
        // Up to the header an item counts as 4, on the last line as 6, and on the layer and neuron
        // lines between as 5. The version line is left out of the loop, since expected_code
        // handles it by length.
        const int code = l <= header_line ? 4 : (l + 1 == lines.size() ? 6 : 5);
        const auto [begin, end] = lines[l];
        for (size_t i = begin; i < end;) {
            if (text[i] == ' ') {
                ++i;
                continue;
            }
            // A connection item contains a blank, so it ends behind its parenthesis. Any other
            // item ends at the next blank, or at the end of its line when that blank lies on a
            // later line or does not exist.
            const size_t j = code == 6 ? text.find(')', i) + 1 : std::min(text.find(' ', i), end);
            result.push_back({i, j, code});
            i = j;
        }
    }
    return result;
}

// What reading the first `length` bytes must give (0: the network). A number
// cut short still reads as a shorter number when a digit of it is left, so
// the first item missing is then the next one; a connection item cut before
// its closing parenthesis fails itself.
int expected_code(const std::string &text, const std::vector<Item> &all, size_t length) {
    // The version line is 13 bytes long, and any shorter piece cannot match it.
    if (length < 13) return PELK_E_CONFIG_VERSION;
    for (size_t k = 0; k < all.size(); ++k) {
        const Item &item = all[k];
        if (item.end <= length) continue;
        // Either nothing of the item is left, or it is a connection item, which is no use without
        // its closing parenthesis.
        if (item.begin >= length || item.code == 6) return item.code;
        const bool digit_left =
            text.substr(item.begin, length - item.begin).find_first_of("0123456789") != std::string::npos;
        // If the last steepness of 128 is cut to 1, it still reads as a number, and the first item
        // missed is the first layer size: 5 instead of 4. Looking one item ahead stays in range
        // because the last item has code 6 and was dealt with above.
        return digit_left ? all[k + 1].code : item.code;
    }
    return 0;
}

TEST(ConfigurationReader, EveryCutOfAValidFileIsRefused) {
    NetworkPtr net = create({2, 2, 1});
    ASSERT_NE(net, nullptr);
    // A weight with a sign and several digits gives cuts behind the sign and between the digits.
    neuron(net.get(), 2, 0)->weights[1] = kFixed ? -300 : -1.75;
    const std::string text = saved_text(net.get());
    const std::vector<Item> all = items_of(text);
    // Keeps the precondition of expected_code, which looks at the item after the current one for
    // every code but 6.
    ASSERT_EQ(all.back().code, 6);
    int successes = 0;
    // Tries every length from the empty file to one byte short of the whole.
    for (size_t length = 0; length < text.size(); ++length) {
        SCOPED_TRACE("cut after " + std::to_string(length) + " bytes: \"" + text.substr(0, length) + "\"");
        Loaded loaded = load_text(text.substr(0, length));
        const int code = expected_code(text, all, length);
        if (code == 0) {
            ASSERT_NE(loaded.net, nullptr) << loaded.errors;
            EXPECT_EQ(saved_text(loaded.net.get()), text);
            ++successes;
        } else {
            EXPECT_EQ(loaded.net, nullptr);
            expect_one_error_line(loaded, code);
        }
    }
    EXPECT_EQ(successes, 2);  // only the final blank and line feed may go
}

TEST(ConfigurationReader, HostileFilesAreRefused) {
    const std::string lines21 = "3 2 \n0 0 0 \n3 0 \n";
    struct Case {
        const char *name;
        std::string text;
        int code;
    };
    // Several numbers are chosen so that 32-bit arithmetic would wrap them into something
    // harmless. A source of 4294967298 would turn into 2, a valid bias neuron; the connection
    // counts add up to 8589934593, which would wrap to 1, and the layer sizes to 8589934592, which
    // would wrap to 0. A layer count of 4294967296 would become 0 and give no message. Huge counts
    // that do fit must be refused because the file is too short to hold what they announce.
    std::vector<Case> cases = {
        {"word for the learning rate", kVersion + (kFixed ? "8\n" : "") + "2 fast 1.0 0 4 4 1 1\n" + lines21, 4},
        {"header cut inside", head(2).substr(0, head(2).size() - 4), 4},
        {"layer count beyond 32 bits", head(2).replace(kFixed ? 15 : 13, 1, "4294967296") + lines21, 4},
        {"steepness beyond its type",
         kVersion + (kFixed ? "8\n2 0.7 1 0 4 4 2147483648 1\n" : "2 0.7 1 0 4 4 0.5 ") + (kFixed ? "" : "x\n"), 4},
        {"layer of 0 neurons", head(2) + "0 2 \n", 5},
        {"input layer of its bias only", head(2) + "1 2 \n0 \n1 0 \n" + items({0}), 5},
        {"output layer of its bias only", head(2) + "3 1 \n0 0 0 \n0 \n", 5},
        {"hidden layer of its bias only", head(3) + "3 1 2 \n0 0 0 \n0 \n1 0 \n" + items({3}), 5},
        {"neuron count beyond 32 bits", head(2) + "3 2 \n0 0 0 \n4294967296 0 \n", 5},
        {"layer counts whose sum overflows", head(3) + "4294967295 4294967295 2 \n", 5},
        {"connection counts whose sum overflows", head(2) + "3 2 \n4294967295 4294967295 0 \n3 0 \n", 5},
        {"more layers than the file can hold", head(4294967295u) + "3 2 \n", 5},
        {"more neurons than the file can hold", head(3) + "1000000000 1000000000 1000000000 \n0 0 0 \n", 5},
        {"more connections than the file can hold", head(2) + "3 2 \n2000000000 0 0 \n3 0 \n" + items({0, 1, 2}), 6},
        {"neuron lines cut", head(2) + "3 2 \n0 0 0 \n3 ", 5},
        {"source index of the neuron count", head(2) + lines21 + items({0, 1, 5}), 6},
        {"source index beyond 32 bits", head(2) + lines21 + "(0 1) (1 1) (4294967298 1) \n", 6},
        {"source in the same layer", head(2, "0.500000") + lines21 + items({0, 1, 3}), 6},
        {"source in a later layer", head(3, "0.500000") + "3 2 2 \n0 0 0 \n3 0 \n2 0 \n" + items({0, 1, 5, 3, 4}), 6},
        {"source of an unowned item outside the network", head(2) + "3 2 \n1 0 0 \n3 0 \n" + items({0, 1, 2, 5}), 6},
        {"item without its parenthesis", head(2) + lines21 + "(0 1) 1 1) (2 1) \n", 6},
        {"blank before the closing parenthesis", head(2) + lines21 + "(0 1) (1 1 ) (2 1) \n", 6},
        {"comma in an item", head(2) + lines21 + "(0 1) (1,1) (2 1) \n", 6},
        {"connections cut", head(2) + lines21 + "(0 1) (1 1) (2 1", 6},
    };
    if constexpr (kFixed) {
        // Offset 15 skips the version line and the decimal point line of head, so another decimal
        // point can be put in front of the header. The largest one accepted is 30, which another
        // test loads.
        cases.push_back(
            {"decimal point 31", "PELK_FIX_1.1\n31\n" + head(2).substr(15) + lines21 + items({0, 1, 2}), 4});
        // Wrapped to 32 bits this would be 8, the usual decimal point, so it would go unnoticed.
        cases.push_back({"decimal point beyond 32 bits", "PELK_FIX_1.1\n4294967304\n" + head(2).substr(15), 4});
        // One above the largest 32-bit integer, and in the next case one below the smallest.
        // Neither may be clamped to the limit.
        cases.push_back({"weight beyond 32 bits", head(2) + lines21 + "(0 1) (1 2147483648) (2 1) \n", 6});
        cases.push_back({"weight below 32 bits", head(2) + lines21 + "(0 1) (1 -2147483649) (2 1) \n", 6});
        // An integer read takes the 0 and stops at the point, where the closing parenthesis has to
        // stand.
        cases.push_back({"real for a weight", head(2) + lines21 + "(0 1) (1 0.5) (2 1) \n", 6});
    } else {
        // The number is well formed and 603 characters long, so it is the length that gets it
        // refused.
        cases.push_back({"real longer than 512 characters",
                         head(2) + lines21 + "(0 1) (1 0." + std::string(600, '0') + "1) (2 1) \n", 6});
    }
    for (const Case &c : cases) {
        Loaded loaded = load_text(c.text);
        EXPECT_EQ(loaded.net, nullptr) << c.name;
        SCOPED_TRACE(c.name);
        expect_one_error_line(loaded, c.code);
    }
}

// A rate of 1 in a file does not make a network fully connected: a sparse
// network whose rate once printed as "1.000000" keeps counts and sources that
// the walk by position would not find. Such a file loads and runs as the same
// file with a sparse rate does, and saves to a file that loads back the same.
TEST(ConfigurationReader, ARateOfOneWithoutItsLayoutIsWalkedThroughTheSources) {
    struct Case {
        const char *name;
        unsigned layers;
        unsigned shortcut;
        std::string body;
    };
    // In the full layout a neuron lists the whole previous layer in order, here 0, 1, 2. A full
    // shortcut network of sizes 3, 3, 2 gives its output neuron the sources 0, 1, 3, 4, 5, which
    // leaves out the input bias 2. The bodies break this by count, with 4 for 3 and with 1 or 6
    // for 5, or by order alone.
    const Case cases[] = {
        {"more connections than the previous layer", 2, 0, "3 2 \n0 0 0 \n4 0 \n" + items({0, 1, 2, 2})},
        {"sources in another order", 2, 0, "3 2 \n0 0 0 \n3 0 \n" + items({2, 0, 1})},
        {"shortcut: fewer connections than the earlier layers need", 3, 1,
         "3 3 2 \n0 0 0 \n3 3 0 \n1 0 \n" + items({0, 1, 2, 0, 1, 2, 5})},
        {"shortcut: more connections than the layers hold", 3, 1,
         "3 3 2 \n0 0 0 \n3 3 0 \n6 0 \n" + items({0, 1, 2, 0, 1, 2, 0, 1, 3, 4, 5, 2})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Loaded full = load_text(head(c.layers, "1.000000", c.shortcut) + c.body);
        ASSERT_NE(full.net, nullptr) << full.errors;
        EXPECT_EQ(full.errors, "");
        // Loading must lower the rate itself, since a rate of 1 would go on claiming the full
        // layout for this network.
        EXPECT_LT(full.net->connection_rate, 1.0f);
        // The same layers and items under a rate that claims no full layout. Its outputs are the
        // reference for the other two networks.
        Loaded sparse = load_text(head(c.layers, "0.500000", c.shortcut) + c.body);
        ASSERT_NE(sparse.net, nullptr) << sparse.errors;
        const std::string saved = saved_text(full.net.get());
        Loaded again = load_text(saved);
        ASSERT_NE(again.net, nullptr) << again.errors;
        expect_same_network(full.net.get(), again.net.get());
        EXPECT_EQ(saved_text(again.net.get()), saved);
        for (int k = 0; k < 3; ++k) {
            const std::vector<pelk_value> input = some_input(full.net.get(), k);
            const std::vector<pelk_value> expected = run(sparse.net.get(), input);
            EXPECT_EQ(run(full.net.get(), input), expected);
            EXPECT_EQ(run(again.net.get(), input), expected);
        }
    }
}

TEST(ConfigurationReader, OddButSafeFilesAreRead) {
    // Limits that are still accepted, the counterpart of the refused files: a short count, neurons
    // with no connections at all, the same source listed twice, and function numbers and steepness
    // values at the ends of their types.
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"full layout with fewer connections than the previous layer",
         head(2) + "3 2 \n0 0 0 \n2 0 \n" + items({0, 1})},
        {"shortcut with the fewest and most connections",
         head(3, "1.000000", 1) + "3 3 2 \n0 0 0 \n0 3 0 \n5 0 \n" + items({0, 1, 2, 0, 1, 3, 4, 5})},
        {"sparse shortcut network walked through its sources",
         head(3, "0.500000", 1) + "3 3 2 \n0 0 0 \n1 1 0 \n1 0 \n" + items({2, 0, 5})},
        {"connection rate not a number", head(2, "nan") + "3 2 \n0 0 0 \n5 0 \n" + items({0, 1, 2, 2, 0})},
        {"extreme steepness and function numbers", kVersion + (kFixed ? "8\n" : "") + "3 0.7 1 0 6 4294967295 " +
                                                       (kFixed ? "-2147483648 0" : "nan 0") +
                                                       "\n3 2 2 \n0 0 0 \n3 0 \n2 0 \n" + items({0, 1, 2, 3, 4})},
        {"most negative weight", head(2) + "3 2 \n0 0 0 \n3 0 \n(0 " +
                                     (kFixed ? "-2147483648" : "-1.7976931348623157e308") + ") (1 1) (2 1) \n"},
    };
    for (const auto &[name, text] : cases) {
        Loaded loaded = load_text(text);
        ASSERT_NE(loaded.net, nullptr) << name << "\n" << loaded.errors;
        EXPECT_EQ(loaded.errors, "") << name;
        // One entry for each input neuron, all of them 1; the value matters little, as the outputs
        // are not compared.
        const std::vector<pelk_value> input(loaded.net->num_input, 1);
        pelk_set_error_log(&loaded.net->error, nullptr);  // functions without an evaluation report on every run
        // The run only has to come to its end, and the network has to be fit for saving
        // afterwards. That is why no more than the version line is checked.
        run(loaded.net.get(), input);
        EXPECT_EQ(saved_text(loaded.net.get()).substr(0, kVersion.size()), kVersion);
    }
}

TEST(ConfigurationReader, CountsOfNeuronsWithoutAShareAreTolerated) {
    // Input neuron 0 lists two connections; the output neuron owns the first
    // three of the five items.
    Loaded loaded = load_text(head(2) + "3 2 \n2 0 0 \n3 0 \n" + items({0, 1, 2, 4, 0}));
    ASSERT_NE(loaded.net, nullptr);
    // The counts add up to 2 + 3 = 5 items, but only the output neuron takes a share, which makes
    // 3. The mismatch is reported, yet the network is handed out.
    EXPECT_EQ(loaded.errors, "PELK Error 7: ERROR connections_so_far=3, total_connections=5\n");
    EXPECT_EQ(loaded.net->error.error_code, PELK_E_CONNECTION_COUNT);
    EXPECT_EQ(loaded.net->total_connections, 5u);
    EXPECT_EQ(neuron(loaded.net.get(), 0, 0)->connection_count, 0u);  // no share, no count
    EXPECT_EQ(neuron(loaded.net.get(), 1, 0)->connection_count, 3u);
    // The fourth item is stored with its source although no neuron owns it.
    EXPECT_EQ(pelk::neuron_index(loaded.net.get(), pelk::network::first_source(loaded.net.get())[3]), 4u);

    Loaded plain = load_text(two_one_file());
    ASSERT_NE(plain.net, nullptr);
    const std::vector<pelk_value> input = some_input(plain.net.get(), 1);
    // The three owned items have the same sources and weights as those of the plain network, so
    // the two surplus ones must not affect the outputs.
    EXPECT_EQ(run(loaded.net.get(), input), run(plain.net.get(), input));

    // Saved as it is held: all five items after counts that own three, which
    // read back as the plain network.
    Loaded again = load_text(saved_text(loaded.net.get()));
    ASSERT_NE(again.net, nullptr);
    EXPECT_EQ(again.errors, "");
    EXPECT_EQ(saved_text(again.net.get()), saved_text(plain.net.get()));

    // A hidden layer's bias neuron with a count, in a three-layer network.
    Loaded bias = load_text(head(3) + "3 2 2 \n0 0 0 \n3 1 \n2 0 \n" + items({0, 1, 2, 3, 4, 6}));
    // The counts add up to 3 + 1 + 2 = 6. The hidden bias takes no share, so the output neuron
    // owns items four and five, sources 3 and 4, and the sixth is left without an owner.
    ASSERT_NE(bias.net, nullptr);
    EXPECT_EQ(bias.errors, "PELK Error 7: ERROR connections_so_far=5, total_connections=6\n");
    EXPECT_EQ(neuron(bias.net.get(), 1, 1)->connection_count, 0u);
    run(bias.net.get(), some_input(bias.net.get(), 0));

    // Refused later all the same: one line, of the refusal.
    Loaded refused = load_text(head(2) + "3 2 \n2 0 0 \n3 0 \n" + items({0, 1, 2, 4}));
    // Five items are announced and four are present. The message about the count mismatch must not
    // appear before that of the refusal.
    EXPECT_EQ(refused.net, nullptr);
    expect_one_error_line(refused, PELK_E_READ_CONNECTIONS);
}

TEST(ConfigurationReader, EveryFailedAllocationIsReportedAndReleased) {
    NetworkPtr net = create({2, 2, 1});
    ASSERT_NE(net, nullptr);
    const std::string path = file_path("net");
    pelk_save(net.get(), path.c_str());
    // Moves the failing allocation one further each time, until a load gets through without
    // meeting it. The bound of 100 only keeps the loop from running on if that never happens.
    for (long n = 1; n < 100; ++n) {
        pelk_network *loaded = nullptr;
        pelk::fail_allocation_after(n);
        const std::string errors = capture_stderr([&] { loaded = pelk_create_from_file(path.c_str()); });
        // Switched off before anything else is done, so that the allocations of the test and of
        // the cleanup do not fail.
        pelk::fail_allocation_after(0);
        if (loaded != nullptr) {
            EXPECT_EQ(errors, "");
            // The network is held by a plain pointer here, so it has to be destroyed by hand.
            pelk_destroy(loaded);
            EXPECT_GT(n, 6);  // record, layers, neurons, outputs, weights, sources
            return;
        }
        SCOPED_TRACE("allocation " + std::to_string(n));
        EXPECT_EQ(errors, error_line(PELK_E_NO_MEMORY, ""));
    }
    ADD_FAILURE() << "the file never loaded";
}

#ifdef PELK_FIXED
TEST(ConfigurationReaderFixed, DecimalPointSetsMultiplierAndTables) {
    // The smallest and the largest decimal point accepted, and one between them.
    for (uint32_t decimal_point : {0u, 12u, 30u}) {
        SCOPED_TRACE(decimal_point);
        const uint32_t multiplier = 1u << decimal_point;
        // Half of the multiplier is 0.5 in fixed point: 2048 at decimal point 12. With a
        // multiplier of 1 that half would be 0, so 1 is used instead.
        const int32_t steepness = static_cast<int32_t>(multiplier > 1 ? multiplier / 2 : 1);
        const std::string s = std::to_string(steepness);
        Loaded loaded = load_text("PELK_FIX_1.1\n" + std::to_string(decimal_point) + "\n2 0.7 1 0 6 4 " + s + " " + s +
                                  "\n3 2 \n0 0 0 \n3 0 \n" + items({0, 1, 2}));
        ASSERT_NE(loaded.net, nullptr) << loaded.errors;
        EXPECT_EQ(pelk_get_decimal_point(loaded.net.get()), decimal_point);
        EXPECT_EQ(pelk_get_multiplier(loaded.net.get()), multiplier);

        // Reaches the same state without the reader: the fields are set by hand to what the file
        // says, then the tables are built. The rebuild calls must come last, as tables made before
        // would belong to the settings the network was created with. The output function stays as
        // created, which is the 4 in the file.
        NetworkPtr reference = create({2, 1});
        reference->decimal_point = decimal_point;
        reference->multiplier = multiplier;
        reference->activation_function_hidden = PELK_SIGMOID_SYMMETRIC_STEPWISE;
        reference->activation_steepness_hidden = steepness;
        reference->activation_steepness_output = steepness;
        pelk::execution::rebuild_stepwise_hidden(reference.get());
        pelk::execution::rebuild_stepwise_output(reference.get());
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(loaded.net->stepwise_results_hidden[i], reference->stepwise_results_hidden[i]);
            EXPECT_EQ(loaded.net->stepwise_values_hidden[i], reference->stepwise_values_hidden[i]);
            EXPECT_EQ(loaded.net->stepwise_results_output[i], reference->stepwise_results_output[i]);
            EXPECT_EQ(loaded.net->stepwise_values_output[i], reference->stepwise_values_output[i]);
        }
    }
}
#endif

// A sparse network whose rate is just below 1: it once printed as "1.000000",
// and the saved file then loaded as a fully connected network or not at all.
// Whatever is saved loads back to the same network, which runs the same.
TEST(ConfigurationReader, ARateJustBelowOneSavesAndLoadsAsItWas) {
    // The nearest float to this rate is about 0.99999988, still below 1, but six decimals would
    // round it to 1.000000.
    NetworkPtr net = create({3, 4, 2}, 0.9999999f);
    ASSERT_NE(net, nullptr);
    ASSERT_LT(net->connection_rate, 1.0f);
    const std::string text = saved_text(net.get());
    // The rate is written with seven decimals here, as many as it takes for the float to read back
    // below 1 and equal to the original.
    EXPECT_NE(text.find(" 0.9999999 "), std::string::npos) << text;
    Loaded loaded = load_text(text);
    ASSERT_NE(loaded.net, nullptr) << loaded.errors;
    expect_same_network(net.get(), loaded.net.get());
    EXPECT_EQ(loaded.net->connection_rate, net->connection_rate);
    for (int k = 0; k < 3; ++k) {
        const std::vector<pelk_value> input = some_input(net.get(), k);
        EXPECT_EQ(run(loaded.net.get(), input), run(net.get(), input));
    }
    EXPECT_EQ(saved_text(loaded.net.get()), text);

    // The file as the library saved it before: a rate of "1.000000" with the
    // sparse network's own order of sources. It runs by its sources.
    std::string old_text = text;
    // The 11 characters replaced are the nine of the rate and the blank on either side, which keep
    // the search from matching inside another number.
    old_text.replace(old_text.find(" 0.9999999 "), 11, " 1.000000 ");
    Loaded old = load_text(old_text);
    ASSERT_NE(old.net, nullptr) << old.errors;
    // Passes although the text of the rate was changed, because the comparison covers layers,
    // sources, weights, functions and steepness but not the connection rate.
    expect_same_network(net.get(), old.net.get());
    for (int k = 0; k < 3; ++k) {
        const std::vector<pelk_value> input = some_input(net.get(), k);
        EXPECT_EQ(run(old.net.get(), input), run(net.get(), input));
    }
}

#ifdef PELK_FIXED
// The fuzzer's file: a sparse shortcut network of rate 0.9999999, which the
// reader loads; its saved form must load too, and run the same.
TEST(ConfigurationReaderFixed, ASavedNetworkOfRateJustBelowOneLoadsAgain) {
    const std::string text = read_file(std::string(PELK_TEST_SOURCE_DIR) +
                                       "/../fuzz/corpus/fuzz_configuration_reader_fixed/rate_below_one_saved_as_one.net");
    ASSERT_FALSE(text.empty());
    Loaded first = load_text(text);
    ASSERT_NE(first.net, nullptr) << first.errors;
    const std::string saved = saved_text(first.net.get());
    // The header goes back out as it was held: 5 layers, the rate with its seven decimals, and a
    // shortcut flag of 5 that is not reduced to 1. The output function number 71 is kept as well.
    EXPECT_NE(saved.find("\n5 0.700000 0.9999999 5 0 71 28 128\n"), std::string::npos) << saved;
    Loaded again = load_text(saved);
    ASSERT_NE(again.net, nullptr) << again.errors;
    expect_same_network(first.net.get(), again.net.get());
    // The second save must repeat the first, so further rounds of loading and saving change
    // nothing in the file.
    EXPECT_EQ(saved_text(again.net.get()), saved);
    pelk_set_error_log(&first.net->error, nullptr);  // function 71 has no evaluation
    pelk_set_error_log(&again.net->error, nullptr);
    for (int k = 0; k < 3; ++k) {
        const std::vector<pelk_value> input = some_input(first.net.get(), k);
        EXPECT_EQ(run(again.net.get(), input), run(first.net.get(), input));
    }
}
#endif
