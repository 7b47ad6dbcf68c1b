// The road from the floating configuration to the fixed-point one: a network
// saved by the floating library with pelk_save_to_fixed, and its inputs saved
// with pelk_save_train_to_fixed, are loaded by the fixed-point library, whose
// integer outputs must agree with the floating outputs within a bound derived
// from the quantisation.
//
// Both libraries export the same names, so this program links neither: it
// loads each with dlopen (RTLD_LOCAL) and takes its functions with dlsym. The
// header is included in its floating form, which gives the floating records;
// the fixed-point functions are declared here with their integer values.
//
// The bound, in real units, for the value of a neuron of layer k (E_k):
// - Every weight w becomes W = floor(w m + 1/2), off by at most 1/(2m) with
//   m = 2^decimal point; every input is exact or truncated (at most 1/m).
// - A fixed-point term floor(W V / m) / m differs from w v by at most
//   |w| e + |v| / (2m) + e / (2m) + 1/m, where e bounds the error of the source
//   value v (|v| <= 1 for inputs in -1..1, sigmoid values and the bias). So the
//   weighted sum is off by at most D_k = S_k E + c_k (3/2 + E/2) / m, with S_k
//   the largest sum of absolute incoming weights of layer k, c_k its largest
//   fan-in and E the largest error of any earlier layer.
// - The stepwise tables interpolate the sigmoid between points on it, so no
//   segment is steeper than the sigmoid: L = s/2 (values 0..1) or s (-1..1),
//   and the sum's error moves the value by at most L D_k.
// - The fixed-point table is the floating one with its results rounded to
//   integers (off by at most 1/m; the lower half truncates), its breakpoints
//   truncated (less than 1/m), and its interpolation truncated (less than 1/m).
//   Moving a node along the sigmoid by 1/m moves the chords next to it by at
//   most 2.9/m (the end segments are 3.9 times steeper than the sigmoid at
//   their outer nodes), and where the two tables change segment at slightly
//   different sums the chords differ by at most 2/m more. Together less than
//   8/m. A truncated steepness S = trunc(s m) scales the breakpoints by
//   s m / S, which moves the value by at most L |sum| / (s m) <= L S_k / (s m).
// - This holds while the sums stay inside x0..x5, away from the steps at the
//   table's ends; the networks below keep S_k small enough for that, and the
//   test checks it.
// So E_k = L D_k + 8/m + L S_k / (s m).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pelk.h"

namespace {

// The fixed-point library's training data record, laid out like the floating
// one with integer values.
struct FixedTrainData {
    pelk_error_record error;
    uint32_t num_data;
    uint32_t num_input;
    uint32_t num_output;
    int32_t **inputs;
    int32_t **outputs;
};

struct Floating {
    void *handle = nullptr;
    decltype(&pelk_create_array) create_array = nullptr;
    decltype(&pelk_create_shortcut_array) create_shortcut_array = nullptr;
    decltype(&pelk_destroy) destroy = nullptr;
    decltype(&pelk_run) run = nullptr;
    decltype(&pelk_save_to_fixed) save_to_fixed = nullptr;
    decltype(&pelk_set_activation_function_hidden) set_function_hidden = nullptr;
    decltype(&pelk_set_activation_function_output) set_function_output = nullptr;
    decltype(&pelk_set_activation_steepness_hidden) set_steepness_hidden = nullptr;
    decltype(&pelk_set_activation_steepness_output) set_steepness_output = nullptr;
    decltype(&pelk_read_train_from_file) read_train = nullptr;
    decltype(&pelk_save_train_to_fixed) save_train_to_fixed = nullptr;
    decltype(&pelk_destroy_train) destroy_train = nullptr;
};

struct Fixed {
    void *handle = nullptr;
    pelk_network *(*create_from_file)(const char *) = nullptr;
    void (*destroy)(pelk_network *) = nullptr;
    int32_t *(*run)(pelk_network *, const int32_t *) = nullptr;
    uint32_t (*get_decimal_point)(const pelk_network *) = nullptr;
    uint32_t (*get_multiplier)(const pelk_network *) = nullptr;
    uint32_t (*get_num_output)(const pelk_network *) = nullptr;
    FixedTrainData *(*read_train)(const char *) = nullptr;
    void (*destroy_train)(FixedTrainData *) = nullptr;
};

template <typename F>
void take(void *handle, const char *name, F *function) {
    *function = reinterpret_cast<F>(dlsym(handle, name));
    ASSERT_NE(*function, nullptr) << name << ": " << dlerror();
}

void open_floating(const char *path, Floating *f) {
    f->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(f->handle, nullptr) << dlerror();
    take(f->handle, "pelk_create_array", &f->create_array);
    take(f->handle, "pelk_create_shortcut_array", &f->create_shortcut_array);
    take(f->handle, "pelk_destroy", &f->destroy);
    take(f->handle, "pelk_run", &f->run);
    take(f->handle, "pelk_save_to_fixed", &f->save_to_fixed);
    take(f->handle, "pelk_set_activation_function_hidden", &f->set_function_hidden);
    take(f->handle, "pelk_set_activation_function_output", &f->set_function_output);
    take(f->handle, "pelk_set_activation_steepness_hidden", &f->set_steepness_hidden);
    take(f->handle, "pelk_set_activation_steepness_output", &f->set_steepness_output);
    take(f->handle, "pelk_read_train_from_file", &f->read_train);
    take(f->handle, "pelk_save_train_to_fixed", &f->save_train_to_fixed);
    take(f->handle, "pelk_destroy_train", &f->destroy_train);
}

void open_fixed(const char *path, Fixed *f) {
    f->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(f->handle, nullptr) << dlerror();
    take(f->handle, "pelk_create_from_file", &f->create_from_file);
    take(f->handle, "pelk_destroy", &f->destroy);
    take(f->handle, "pelk_run", &f->run);
    take(f->handle, "pelk_get_decimal_point", &f->get_decimal_point);
    take(f->handle, "pelk_get_multiplier", &f->get_multiplier);
    take(f->handle, "pelk_get_num_output", &f->get_num_output);
    take(f->handle, "pelk_read_train_from_file", &f->read_train);
    take(f->handle, "pelk_destroy_train", &f->destroy_train);
    // The floating library has no such function: the two really are apart.
    EXPECT_EQ(dlsym(f->handle, "pelk_train"), nullptr);
}

struct Topology {
    const char *name;
    std::vector<uint32_t> sizes;
    float connection_rate;
    bool shortcut;
    pelk_activation_function hidden;
    pelk_activation_function output;
    double steepness_hidden;
    double steepness_output;
    double largest_sum;  // the largest sum of absolute incoming weights
    int32_t decimal_point;
};

// The last case has decimal point 15 and a gentle symmetric steepness: there
// the interpolation's product of a result step and a distance (about
// 1.1 m^2 / s) passes 2^31, which the fixed-point library forms wide.
const Topology kTopologies[] = {
    {"fully connected", {3, 5, 2}, 1.0f, false, PELK_SIGMOID_STEPWISE, PELK_SIGMOID_STEPWISE, 0.5, 0.5, 3.5, 14},
    {"four layers, symmetric hidden",
     {4, 6, 4, 3},
     1.0f,
     false,
     PELK_SIGMOID_SYMMETRIC_STEPWISE,
     PELK_SIGMOID_STEPWISE,
     0.5,
     0.25,
     3.5,
     14},
    {"shortcut", {3, 4, 3, 2}, 1.0f, true, PELK_SIGMOID_STEPWISE, PELK_SIGMOID_SYMMETRIC_STEPWISE, 0.25, 0.5, 3.5, 14},
    {"sparse",
     {6, 8, 3},
     0.5f,
     false,
     PELK_SIGMOID_SYMMETRIC_STEPWISE,
     PELK_SIGMOID_SYMMETRIC_STEPWISE,
     0.5,
     0.5,
     3.5,
     14},
    {"truncated steepness", {2, 4, 1}, 1.0f, false, PELK_SIGMOID_STEPWISE, PELK_SIGMOID_STEPWISE, 0.3, 0.7, 1.9, 14},
    {"largest sum below 1", {3, 3, 1}, 1.0f, false, PELK_SIGMOID_STEPWISE, PELK_SIGMOID_STEPWISE, 0.5, 0.5, 0.9, 15},
    {"gentle steepness, 15 fraction bits",
     {3, 3, 1},
     1.0f,
     false,
     PELK_SIGMOID_SYMMETRIC_STEPWISE,
     PELK_SIGMOID_SYMMETRIC_STEPWISE,
     0.25,
     0.25,
     0.9,
     15},
};

// Steepest slope of the sigmoid that a stepwise function follows.
double slope_of(pelk_activation_function f, double s) { return f == PELK_SIGMOID_SYMMETRIC_STEPWISE ? s : s / 2; }

// Sum at which the stepwise table reaches its upper result: ln(199) / (2s).
double last_breakpoint(double s) { return std::log(199.0) / (2 * s); }

// Gives every neuron random weights whose absolute values add up to between
// 0.3 and 1 times the largest sum, and one neuron of the first computed layer
// exactly the largest sum, so that the decimal point is known.
void set_weights(pelk_network *net, double largest_sum, std::mt19937 &random) {
    std::uniform_real_distribution<double> weight(-1.0, 1.0), share(0.3, 1.0);
    bool first = true;
    for (pelk_layer *layer = net->layer_begin + 1; layer != net->layer_end; ++layer) {
        for (pelk_neuron *n = layer->neuron_begin; n + 1 < layer->neuron_end; ++n) {
            double sum = 0;
            for (uint32_t j = 0; j < n->connection_count; ++j) {
                n->weights[j] = weight(random);
                sum += std::fabs(n->weights[j]);
            }
            const double target = largest_sum * (first ? 1.0 : share(random));
            for (uint32_t j = 0; j < n->connection_count; ++j) n->weights[j] *= target / sum;
            first = false;
        }
    }
}

// A file of this test and library pair (ctest runs the pairs side by side).
std::string tmp_path(const std::string &name) {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = std::string(info->test_suite_name()) + "." + info->name();
    for (char &c : test)
        if (c == '/') c = '_';
    return std::string(PELK_TEST_TMP_DIR) + "/" + test + "." + name;
}

class CrossConfiguration : public ::testing::TestWithParam<std::pair<const char *, const char *>> {
  protected:
    void SetUp() override {
        open_floating(GetParam().first, &floating_);
        if (HasFatalFailure()) return;
        open_fixed(GetParam().second, &fixed_);
    }
    void TearDown() override {
        if (fixed_.handle != nullptr) dlclose(fixed_.handle);
        if (floating_.handle != nullptr) dlclose(floating_.handle);
    }

    Floating floating_;
    Fixed fixed_;
};

TEST_P(CrossConfiguration, FixedPointOutputsAgreeWithFloatingOutputsWithinTheQuantisationBound) {
    std::mt19937 random(20240611);
    for (const Topology &t : kTopologies) {
        SCOPED_TRACE(t.name);
        const auto num_layers = static_cast<uint32_t>(t.sizes.size());
        pelk_network *net = t.shortcut ? floating_.create_shortcut_array(0.7f, num_layers, t.sizes.data())
                                       : floating_.create_array(t.connection_rate, 0.7f, num_layers, t.sizes.data());
        ASSERT_NE(net, nullptr);
        floating_.set_function_hidden(net, t.hidden);
        floating_.set_function_output(net, t.output);
        floating_.set_steepness_hidden(net, t.steepness_hidden);
        floating_.set_steepness_output(net, t.steepness_output);
        set_weights(net, t.largest_sum, random);

        // The network and its inputs (multiples of 1/8 in -1..1) in fixed form.
        const std::string net_path = tmp_path(std::to_string(&t - kTopologies) + ".net");
        const std::string data_path = tmp_path(std::to_string(&t - kTopologies) + ".data");
        const int32_t decimal_point = floating_.save_to_fixed(net, net_path.c_str());
        ASSERT_EQ(decimal_point, t.decimal_point);
        const uint32_t num_input = t.sizes.front(), num_output = t.sizes.back();
        const int patterns = 40;
        {
            std::ofstream text(data_path + ".real");
            text << patterns << " " << num_input << " " << num_output << "\n";
            std::uniform_int_distribution<int> eighths(-8, 8);
            for (int p = 0; p < patterns; ++p) {
                for (uint32_t i = 0; i < num_input; ++i) text << eighths(random) / 8.0 << " ";
                text << "\n";
                for (uint32_t o = 0; o < num_output; ++o) text << "0 ";
                text << "\n";
            }
        }
        pelk_train_data *real_data = floating_.read_train((data_path + ".real").c_str());
        ASSERT_NE(real_data, nullptr);
        floating_.save_train_to_fixed(real_data, data_path.c_str(), static_cast<uint32_t>(decimal_point));

        pelk_network *fixed_net = fixed_.create_from_file(net_path.c_str());
        ASSERT_NE(fixed_net, nullptr);
        FixedTrainData *fixed_data = fixed_.read_train(data_path.c_str());
        ASSERT_NE(fixed_data, nullptr);
        ASSERT_EQ(fixed_.get_decimal_point(fixed_net), static_cast<uint32_t>(decimal_point));
        ASSERT_EQ(fixed_.get_num_output(fixed_net), num_output);
        const double m = fixed_.get_multiplier(fixed_net);

        // The bound, layer by layer.
        double earlier_error = 1.0 / m;  // inputs, truncated when scaled
        double bound = 0;
        for (pelk_layer *layer = net->layer_begin + 1; layer != net->layer_end; ++layer) {
            const bool last = layer + 1 == net->layer_end;
            const pelk_activation_function f = last ? t.output : t.hidden;
            const double s = last ? t.steepness_output : t.steepness_hidden;
            const double slope = slope_of(f, s);
            double largest = 0, fan_in = 0;
            for (pelk_neuron *n = layer->neuron_begin; n + 1 < layer->neuron_end; ++n) {
                double sum = 0;
                for (uint32_t j = 0; j < n->connection_count; ++j) sum += std::fabs(n->weights[j]);
                largest = std::max(largest, sum);
                fan_in = std::max(fan_in, static_cast<double>(n->connection_count));
            }
            const double sum_error = largest * earlier_error + fan_in * (1.5 + earlier_error / 2) / m;
            // Sums stay clear of the steps at the table's ends, whose fixed
            // breakpoints may lie up to about 200/m inside the floating ones.
            ASSERT_LT(largest + sum_error, last_breakpoint(s) - 256 / m);
            const double error = slope * sum_error + 8 / m + slope * largest / (s * m);
            earlier_error = std::max(earlier_error, error);
            bound = error;
        }
        EXPECT_LT(bound, 0.01);  // a bound that says something

        double worst = 0;
        for (int p = 0; p < patterns; ++p) {
            const double *expected = floating_.run(net, real_data->inputs[p]);
            for (uint32_t i = 0; i < num_input; ++i)
                ASSERT_EQ(fixed_data->inputs[p][i], real_data->inputs[p][i] * m);  // exact scaling
            const int32_t *actual = fixed_.run(fixed_net, fixed_data->inputs[p]);
            for (uint32_t o = 0; o < num_output; ++o) {
                const double difference = std::fabs(actual[o] / m - expected[o]);
                worst = std::max(worst, difference);
                EXPECT_LE(difference, bound)
                    << "pattern " << p << " output " << o << ": " << actual[o] / m << " against " << expected[o];
            }
        }
        RecordProperty(std::string("worst_over_bound_") + std::to_string(&t - kTopologies),
                       std::to_string(worst / bound));
        std::printf("%-32s decimal point %2d: worst difference %.3g, bound %.3g\n", t.name, decimal_point, worst,
                    bound);

        fixed_.destroy_train(fixed_data);
        fixed_.destroy(fixed_net);
        floating_.destroy_train(real_data);
        floating_.destroy(net);
    }
}

// ReLU networks trained in floating point keep their outputs and classes in
// the fixed-point library: ReLU and leaky ReLU run there with the product
// rule of the sums, so the only differences are the quantisation of weights,
// inputs and products.
TEST_P(CrossConfiguration, TrainedReluNetworksRunInFixedPoint) {
    decltype(&pelk_set_training_algorithm) set_algorithm = nullptr;
    decltype(&pelk_set_train_error_function) set_error_function = nullptr;
    decltype(&pelk_train_on_data) train_on_data = nullptr;
    decltype(&pelk_set_random_seed) set_seed = nullptr;
    decltype(&pelk_set_adam_step_size) set_step_size = nullptr;
    take(floating_.handle, "pelk_set_training_algorithm", &set_algorithm);
    take(floating_.handle, "pelk_set_train_error_function", &set_error_function);
    take(floating_.handle, "pelk_train_on_data", &train_on_data);
    take(floating_.handle, "pelk_set_random_seed", &set_seed);
    take(floating_.handle, "pelk_set_adam_step_size", &set_step_size);
    struct Case {
        pelk_activation_function hidden, output;
        pelk_train_error_function error_function;
        pelk_training_algorithm algorithm;
    } cases[] = {
        {PELK_RELU, PELK_SIGMOID, PELK_ERRORFUNC_CROSS_ENTROPY, PELK_TRAIN_ADAM},
        {PELK_LEAKY_RELU, PELK_SIGMOID, PELK_ERRORFUNC_TANH, PELK_TRAIN_ADAM},
        {PELK_LEAKY_RELU, PELK_RELU, PELK_ERRORFUNC_LINEAR, PELK_TRAIN_RPROP},
    };
    const std::string iris = std::string(PELK_TEST_DATA_DIR) + "/iris";
    pelk_train_data *train = floating_.read_train((iris + ".train").c_str());
    pelk_train_data *test = floating_.read_train((iris + ".test").c_str());
    ASSERT_NE(train, nullptr);
    ASSERT_NE(test, nullptr);
    for (const Case &c : cases) {
        const std::string what = "functions " + std::to_string(c.hidden) + "/" + std::to_string(c.output);
        set_seed(3);
        const uint32_t sizes[] = {4, 10, 3};
        pelk_network *net = floating_.create_array(1.0f, 0.7f, 3, sizes);
        ASSERT_NE(net, nullptr);
        floating_.set_function_hidden(net, c.hidden);
        floating_.set_function_output(net, c.output);
        set_error_function(net, c.error_function);
        set_algorithm(net, c.algorithm);
        set_step_size(net, 0.01f);
        train_on_data(net, train, 150, 0, 0.0f);

        const std::string net_path = tmp_path(std::to_string(&c - cases) + ".net");
        const std::string data_path = tmp_path(std::to_string(&c - cases) + ".data");
        const int32_t decimal_point = floating_.save_to_fixed(net, net_path.c_str());
        ASSERT_GT(decimal_point, 0) << what;
        floating_.save_train_to_fixed(test, data_path.c_str(), static_cast<uint32_t>(decimal_point));
        pelk_network *fixed_net = fixed_.create_from_file(net_path.c_str());
        FixedTrainData *fixed_test = fixed_.read_train(data_path.c_str());
        ASSERT_NE(fixed_net, nullptr) << what;
        ASSERT_NE(fixed_test, nullptr) << what;
        const double m = fixed_.get_multiplier(fixed_net);

        uint32_t same_class = 0;
        double worst = 0;
        for (uint32_t p = 0; p < test->num_data; ++p) {
            const double *expected = floating_.run(net, test->inputs[p]);
            double y[3];
            for (int o = 0; o < 3; ++o) y[o] = expected[o];
            const int32_t *actual = fixed_.run(fixed_net, fixed_test->inputs[p]);
            int floating_class = 0, fixed_class = 0;
            for (int o = 0; o < 3; ++o) {
                worst = std::max(worst, std::fabs(actual[o] / m - y[o]));
                if (y[o] > y[floating_class]) floating_class = o;
                if (actual[o] > actual[fixed_class]) fixed_class = o;
            }
            same_class += floating_class == fixed_class;
        }
        std::printf("%-24s decimal point %2d: worst difference %.3g, same class %u of %u\n", what.c_str(),
                    decimal_point, worst, same_class, test->num_data);
        EXPECT_LT(worst, 0.05) << what;
        EXPECT_GE(same_class, test->num_data - 1) << what;
        fixed_.destroy_train(fixed_test);
        fixed_.destroy(fixed_net);
        floating_.destroy(net);
    }
    floating_.destroy_train(test);
    floating_.destroy_train(train);
}

INSTANTIATE_TEST_SUITE_P(Libraries, CrossConfiguration,
                         ::testing::Values(std::make_pair(PELK_FLOATING_CHECKED, PELK_FIXED_CHECKED),
                                           std::make_pair(PELK_FLOATING_OPTIMISED, PELK_FIXED_OPTIMISED)),
                         [](const auto &info) { return info.index == 0 ? std::string("checked") : "optimised"; });

TEST_P(CrossConfiguration, EachLibraryRefusesTheOtherForm) {
    const uint32_t sizes[] = {2, 1};
    pelk_network *net = floating_.create_array(1.0f, 0.7f, 2, sizes);
    ASSERT_NE(net, nullptr);
    const std::string path = tmp_path("refused.net");
    ASSERT_EQ(floating_.save_to_fixed(net, path.c_str()), 15);
    floating_.destroy(net);

    // The floating library reads only the floating form.
    auto floating_read =
        reinterpret_cast<pelk_network *(*)(const char *)>(dlsym(floating_.handle, "pelk_create_from_file"));
    ASSERT_NE(floating_read, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(floating_read(path.c_str()), nullptr);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.rfind("PELK Error 3: ", 0), 0u) << errors;
}

}  // namespace
