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

// The class of a desired vector (-1 when it is none) and the class predicted
// from outputs, both in real units.
int class_label(std::span<const pelk_value> desired, const ClassScheme &scheme);
int class_prediction(std::span<const pelk_value> outputs, const ClassScheme &scheme);

struct Evaluation {
    // The library's figure (pelk_get_MSE): the squared differences summed
    // over the outputs of a pair, averaged over the pairs, a quarter of that
    // for the symmetric functions.
    float library_mse = 0.0f;
    // Per value, in the network's real units: mean square error, its root,
    // mean absolute error, and the mean square error of always answering
    // each output's mean desired value (R^2 = 1 - mse / baseline_mse).
    double mse = 0.0, rmse = 0.0, mae = 0.0, baseline_mse = 0.0, r2 = 0.0;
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

// Mean square error per value, the library's figure and, for other than
// class data, RMSE, MAE and R^2 beside the constant-mean baseline.
void print_evaluation(FILE *out, const Evaluation &evaluation, uint32_t pairs);

class JsonObject;
// The same figures (and for class data accuracy, per-class figures and the
// confusion matrix) as JSON fields.
void add_evaluation_json(JsonObject &o, const Evaluation &evaluation);

void print_accuracy(FILE *out, const Evaluation &evaluation);
// Precision and recall of each class, from the confusion matrix.
void print_class_figures(FILE *out, const Evaluation &evaluation);
void print_confusion(FILE *out, const Evaluation &evaluation);

}  // namespace tool
