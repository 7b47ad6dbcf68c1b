// The error of a network over a data set and, for class data, its accuracy
// and confusion matrix.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "pelk.hpp"

namespace tool {

// Class data: either one output per class, each desired vector holding 1 for
// its class and 0 (or -1) everywhere else, or a single output holding 0 (or
// -1) for class 0 and 1 for class 1. In the fixed-point configuration the
// values are compared after dividing by the network's multiplier.
struct ClassScheme {
    bool is_class_data = false;
    uint32_t classes = 0;
    double low = 0.0;  // the value of "not this class"
};

ClassScheme detect_classes(const pelk::train_data &data, double multiplier);

struct Evaluation {
    float mse = 0.0f;
    ClassScheme scheme;
    uint32_t correct = 0;
    uint32_t total = 0;
    // confusion[actual][predicted]
    std::vector<std::vector<uint32_t>> confusion;
    double accuracy() const { return total == 0 ? 0.0 : 100.0 * correct / total; }
};

// Runs every pair through the network (the shapes must match). Leaves the
// network's mean square error holding this data set's sums.
Evaluation evaluate(pelk::network &net, const pelk::train_data &data);

// The scale of the network's raw values: 1 for floating networks.
double value_scale(const pelk::network &net);

void print_accuracy(FILE *out, const Evaluation &evaluation);
void print_confusion(FILE *out, const Evaluation &evaluation);

}  // namespace tool
