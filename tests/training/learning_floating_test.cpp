// Learning on real data and on XOR: every algorithm has to reach a useful
// accuracy in a bounded number of epochs. Seeds are fixed and training is
// bit-exact, so the results are the same on every run.
#include <cstdint>
#include <string>
#include <vector>

#include "support/training_test_support.hpp"

using namespace pelk_testing;

namespace {

DataPtr load(const std::string &name) { return DataPtr(pelk_read_train_from_file(data_path(name).c_str())); }

// Share of pairs classified right: the largest output is the true class (for
// a single output, the side of 0.5 it is on).
double accuracy(pelk_network *net, const pelk_train_data *data) {
    uint32_t right = 0;
    for (uint32_t i = 0; i < data->num_data; ++i) {
        const pelk_value *out = pelk_run(net, data->inputs[i]);
        const pelk_value *want = data->outputs[i];
        if (data->num_output == 1) {
            right += (out[0] >= 0.5) == (want[0] >= 0.5);
            continue;
        }
        uint32_t best = 0, truth = 0;
        for (uint32_t j = 1; j < data->num_output; ++j) {
            if (out[j] > out[best]) best = j;
            if (want[j] > want[truth]) truth = j;
        }
        right += best == truth;
    }
    return static_cast<double>(right) / data->num_data;
}

struct TrainingRun {
    std::string set;
    uint32_t hidden;
    pelk_training_algorithm algorithm;
    float learning_rate;
    uint32_t max_epochs;
    float desired_error;
    double least_accuracy;
};

void train_and_check(const TrainingRun &run) {
    SCOPED_TRACE(run.set + " with algorithm " + std::to_string(run.algorithm));
    DataPtr train = load(run.set + ".train");
    DataPtr test = load(run.set + ".test");
    ASSERT_NE(train, nullptr);
    ASSERT_NE(test, nullptr);
    NetworkPtr net = seeded_network({train->num_input, run.hidden, train->num_output}, 1);
    ASSERT_NE(net, nullptr);
    pelk_set_training_algorithm(net.get(), run.algorithm);
    pelk_set_learning_rate(net.get(), run.learning_rate);
    pelk_train_on_data(net.get(), train.get(), run.max_epochs, 0, run.desired_error);
    const double right = accuracy(net.get(), test.get());
    EXPECT_GE(right, run.least_accuracy) << "training error " << pelk_get_MSE(net.get());
    EXPECT_EQ(net->error.error_code, PELK_E_NONE);
}

HandData xor01() { return HandData(2, 1, {{{0, 0}, {0}}, {{0, 1}, {1}}, {{1, 0}, {1}}, {{1, 1}, {0}}}); }
HandData xor_symmetric() {
    return HandData(2, 1, {{{-1, -1}, {-1}}, {{-1, 1}, {1}}, {{1, -1}, {1}}, {{1, 1}, {-1}}});
}

struct XorResult {
    float error;
    uint32_t right;  // pairs whose output is on the right side of the middle
};

XorResult train_xor(pelk_training_algorithm algorithm, bool symmetric, uint32_t max_epochs, uint32_t seed) {
    HandData data = symmetric ? xor_symmetric() : xor01();
    NetworkPtr net = seeded_network({2, 4, 1}, seed);
    if (net == nullptr) return {1.0f, 0};
    pelk_set_training_algorithm(net.get(), algorithm);
    if (symmetric) {
        pelk_set_activation_function_hidden(net.get(), PELK_SIGMOID_SYMMETRIC);
        pelk_set_activation_function_output(net.get(), PELK_SIGMOID_SYMMETRIC);
    }
    pelk_train_on_data(net.get(), data.get(), max_epochs, 0, 0.01f);
    XorResult result{pelk_get_MSE(net.get()), 0};
    const double middle = symmetric ? 0.0 : 0.5;
    for (uint32_t i = 0; i < 4; ++i) {
        const pelk_value *out = pelk_run(net.get(), data.get()->inputs[i]);
        result.right += (out[0] >= middle) == (data.get()->outputs[i][0] >= middle);
    }
    return result;
}

}  // namespace

TEST(Learning, RpropOnBreastCancer) { train_and_check({"breast_cancer", 10, PELK_TRAIN_RPROP, 0.7f, 100, 0.0f, 0.95}); }

TEST(Learning, RpropOnDigits) { train_and_check({"digits", 30, PELK_TRAIN_RPROP, 0.7f, 70, 0.0f, 0.90}); }

TEST(Learning, EveryAlgorithmOnIris) {
    const TrainingRun runs[] = {
        {"iris", 4, PELK_TRAIN_INCREMENTAL, 0.7f, 300, 0.0f, 0.90},
        {"iris", 8, PELK_TRAIN_BATCH, 2.0f, 400, 0.0f, 0.90},
        // RPROP stops at a modest error: further epochs only fit the
        // training pairs closer.
        {"iris", 16, PELK_TRAIN_RPROP, 0.7f, 500, 0.04f, 0.90},
        {"iris", 4, PELK_TRAIN_QUICKPROP, 0.7f, 300, 0.0f, 0.90},
    };
    for (const TrainingRun &run : runs) train_and_check(run);
}

TEST(Learning, Xor) {
    struct Case {
        const char *name;
        pelk_training_algorithm algorithm;
        bool symmetric;
        uint32_t max_epochs, seed;  // these seeds need about a third to a half of max_epochs
    };
    // From weights within 0.1 batch and Quickprop keep every hidden sum of
    // 0/1 XOR in the linear middle segment of the stepwise sigmoid, where the
    // four pairs balance out at an error of 0.25; they learn the symmetric
    // form instead.
    const Case cases[] = {
        {"RPROP, 0/1", PELK_TRAIN_RPROP, false, 500, 3},
        {"incremental, 0/1", PELK_TRAIN_INCREMENTAL, false, 2000, 3},
        {"batch, -1/1", PELK_TRAIN_BATCH, true, 3000, 8},
        {"Quickprop, -1/1", PELK_TRAIN_QUICKPROP, true, 3000, 8},
    };
    for (const Case &c : cases) {
        const XorResult result = train_xor(c.algorithm, c.symmetric, c.max_epochs, c.seed);
        EXPECT_LT(result.error, 0.01f) << c.name;
        EXPECT_EQ(result.right, 4u) << c.name;
    }
}

TEST(Learning, TrainingIsReproducibleBitForBit) {
    DataPtr train = load("iris.train");
    ASSERT_NE(train, nullptr);
    for (pelk_training_algorithm algorithm :
         {PELK_TRAIN_INCREMENTAL, PELK_TRAIN_BATCH, PELK_TRAIN_RPROP, PELK_TRAIN_QUICKPROP}) {
        std::vector<std::vector<pelk_value>> weights;
        std::vector<float> errors;
        for (int run = 0; run < 2; ++run) {
            NetworkPtr net = seeded_network({4, 5, 3}, 7);
            ASSERT_NE(net, nullptr);
            pelk_set_training_algorithm(net.get(), algorithm);
            pelk_train_on_data(net.get(), train.get(), 30, 0, 0.0f);
            weights.push_back(weights_of(net.get()));
            errors.push_back(pelk_get_MSE(net.get()));
        }
        EXPECT_EQ(weights[0], weights[1]) << "algorithm " << algorithm;
        EXPECT_EQ(errors[0], errors[1]) << "algorithm " << algorithm;
    }
}
