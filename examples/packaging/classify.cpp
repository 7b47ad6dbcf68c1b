// Trains a classifier through the C++ layer pelk.hpp: owning handles release
// the network and the data sets, inputs and outputs are spans, and failures
// are plain results (no exceptions). Links the floating library.
//
//   classify TRAIN TEST   training data files with one output per class,
//                         such as datasets/iris.train and datasets/iris.test

#include <algorithm>
#include <cstdio>
#include <span>

#include "pelk.hpp"

namespace {

// The class a vector points at: its largest value.
size_t class_of(std::span<const pelk::value> values) {
    return static_cast<size_t>(std::max_element(values.begin(), values.end()) - values.begin());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: classify TRAIN TEST\n");
        return 2;
    }
    pelk::train_data train = pelk::train_data::load(argv[1]);
    pelk::train_data test = pelk::train_data::load(argv[2]);
    if (!train || !test) return 1;  // the library has said why on standard error

    // Inputs, one hidden layer of 8, one output per class.
    const uint32_t layers[] = {train.num_input(), 8, train.num_output()};
    pelk::network net = pelk::network::create(layers);
    if (!net) return 1;
    net.set_training_algorithm(PELK_TRAIN_RPROP);
    // Now and then a start gets stuck on a plateau; fresh weights free it.
    float error = 1.0f;
    for (int attempt = 0; attempt < 3 && error > 0.1f; ++attempt) {
        if (attempt > 0) net.randomize_weights(-0.1, 0.1);
        net.train_on_data(train, 500, 0, 0.01f);
        error = net.test_data(train);
    }
    std::printf("training error %.6f over %u pairs\n", error, train.size());

    uint32_t right = 0;
    for (uint32_t i = 0; i < test.size(); ++i) {
        const std::span<const pelk::value> out = net.run(test.input(i));
        if (class_of(out) == class_of(test.output(i))) ++right;
    }
    const double accuracy = 100.0 * right / test.size();
    std::printf("test accuracy %.1f%% (%u of %u)\n", accuracy, right, test.size());

    // Saving reports failure as a result; the network and data are released
    // when the handles go out of scope.
    if (!net.save("classify.net")) {
        std::fprintf(stderr, "classify: cannot save classify.net\n");
        return 1;
    }
    return accuracy >= 80.0 ? 0 : 1;
}
