/*
 * Measures a network against a data set and formats the result as text or JSON. The evaluation
 * first decides from the desired values whether the set is class data, then runs each pair through
 * the network and gathers error sums and, for class data, a confusion matrix. The printing
 * functions only read the finished result, and precision and recall are worked out from the matrix
 * when they are printed. Raw values are divided by the network's multiplier before any comparison,
 * so one set of rules serves fixed-point and floating networks.
 */
#include "evaluation.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "json.hpp"
#include "tool_configuration.hpp"

namespace tool {

namespace {

// A raw value equal to the multiplier becomes exactly 1.0, so the exact comparisons with class
// labels also hold for fixed-point data.
double real_of(pelk_value raw, double multiplier) { return static_cast<double>(raw) / multiplier; }

// The class of a desired vector, or -1 when it is not a class label.
int label_of(std::span<const pelk_value> desired, const ClassScheme &scheme, double multiplier) {
    if (desired.size() == 1) {
        const double x = real_of(desired[0], multiplier);
        if (x == 1.0) return 1;
        if (x == scheme.low) return 0;
        return -1;
    }
    // Exactly one value must be 1 and all others must equal scheme.low. With low 0, the vector 0 0
    // 1 is class 2, while 1 0 1, 0 0 0 and 0 0.5 1 all give -1.
    int label = -1;
    for (size_t k = 0; k < desired.size(); ++k) {
        const double x = real_of(desired[k], multiplier);
        if (x == 1.0) {
            if (label != -1) return -1;
            label = static_cast<int>(k);
        } else if (x != scheme.low) {
            return -1;
        }
    }
    return label;
}

int prediction_of(std::span<const pelk_value> outputs, const ClassScheme &scheme, double multiplier) {
    // A single output is cut halfway between the two labels: at 0.5 for low 0 and at 0 for low -1.
    // An output exactly on the cut counts as class 1.
    if (outputs.size() == 1) return real_of(outputs[0], multiplier) >= (scheme.low + 1.0) / 2 ? 1 : 0;
    // Among equal largest outputs the first one wins.
    return static_cast<int>(std::max_element(outputs.begin(), outputs.end()) - outputs.begin());
}

// One vector that is no label settles the matter for the whole set. An empty set would pass, which
// is why detect_classes turns it away first.
bool has_class_labels(const pelk::train_data &data, const ClassScheme &scheme, double multiplier) {
    for (uint32_t i = 0; i < data.size(); ++i)
        if (label_of(data.output(i), scheme, multiplier) < 0) return false;
    return true;
}

}  // namespace

// These two take values already in real units, hence the multiplier of 1.
int class_label(std::span<const pelk_value> desired, const ClassScheme &scheme) {
    return label_of(desired, scheme, 1.0);
}
int class_prediction(std::span<const pelk_value> outputs, const ClassScheme &scheme) {
    return prediction_of(outputs, scheme, 1.0);
}

ClassScheme detect_classes(const pelk::train_data &data, double multiplier) {
    ClassScheme scheme;
    if (data.size() == 0 || data.num_output() == 0) return scheme;
    // A single output still tells two classes apart.
    scheme.classes = data.num_output() == 1 ? 2 : data.num_output();
    // "Not this class" is 0 or -1, the same throughout the set.
    for (double low : {0.0, -1.0}) {
        scheme.low = low;
        if (has_class_labels(data, scheme, multiplier)) {
            scheme.is_class_data = true;
            return scheme;
        }
    }
    // A fresh object, because scheme already carries a class count and the last low that was
    // tried.
    return ClassScheme{};
}

double value_scale(const pelk::network &net) { return static_cast<double>(value_multiplier(net)); }

// Goes over the data twice: the means of the desired values must be complete before the second
// pass can sum the deviations from them for the baseline.
Evaluation evaluate(pelk::network &net, const pelk::train_data &data) {
    Evaluation evaluation;
    const double multiplier = value_scale(net);
    evaluation.scheme = detect_classes(data, multiplier);
    const ClassScheme &scheme = evaluation.scheme;
    if (scheme.is_class_data)
        evaluation.confusion.assign(scheme.classes, std::vector<uint32_t>(scheme.classes, 0));

    const uint32_t n_out = data.num_output();
    std::vector<double> means(n_out, 0.0);
    for (uint32_t i = 0; i < data.size(); ++i)
        for (uint32_t k = 0; k < n_out; ++k) means[k] += real_of(data.output(i)[k], multiplier);
    // With no pairs the sums stay 0 and are divided by 1.
    for (double &mean : means) mean /= data.size() > 0 ? data.size() : 1;
    double squares = 0.0, absolute = 0.0, spread = 0.0;
    // Without the reset, the library's figure would also include pairs tested earlier.
    net.reset_mse();
    for (uint32_t i = 0; i < data.size(); ++i) {
        const std::span<const pelk_value> outputs = net.test(data.input(i), data.output(i));
        for (uint32_t k = 0; k < n_out; ++k) {
            const double desired = real_of(data.output(i)[k], multiplier);
            const double difference = real_of(outputs[k], multiplier) - desired;
            squares += difference * difference;
            absolute += std::fabs(difference);
            spread += (desired - means[k]) * (desired - means[k]);
        }
        if (!scheme.is_class_data) continue;
        const int actual = label_of(data.output(i), scheme, multiplier);
        const int predicted = prediction_of(outputs, scheme, multiplier);
        // The index cannot be negative here: detect_classes has found a label in every desired
        // vector with this same scheme and multiplier.
        ++evaluation.confusion[static_cast<size_t>(actual)][static_cast<size_t>(predicted)];
        ++evaluation.total;
        if (actual == predicted) ++evaluation.correct;
    }
    evaluation.library_mse = net.mse();
    // The product is formed in double, so a large set cannot overflow an integer.
    const double values = static_cast<double>(data.size()) * n_out;
    if (values > 0) {
        evaluation.mse = squares / values;
        evaluation.rmse = std::sqrt(evaluation.mse);
        evaluation.mae = absolute / values;
        evaluation.baseline_mse = spread / values;
        // When every desired value equals its output's mean, spread is 0 and R^2 is undefined.
        // Otherwise squares of 2 against a spread of 8 give 0.75; a network worse than the mean
        // gets a negative figure.
        evaluation.r2 = spread > 0 ? 1.0 - squares / spread : NAN;
    }
    return evaluation;
}

void print_evaluation(FILE *out, const Evaluation &e, uint32_t pairs) {
    std::fprintf(out, "Pairs: %u\n", pairs);
    std::fprintf(out, "Mean square error: %.10f\n", e.mse);
    std::fprintf(out, "Library error (squares summed per pair%s): %.10f\n",
                 e.scheme.is_class_data ? "" : ", a quarter of that for symmetric outputs",
                 static_cast<double>(e.library_mse));
    // Class data ends here; its accuracy and per-class figures have printing functions of their
    // own.
    if (e.scheme.is_class_data) return;
    std::fprintf(out, "Root mean square error: %.10g\n", e.rmse);
    std::fprintf(out, "Mean absolute error: %.10g\n", e.mae);
    std::fprintf(out, "R^2: %.6f (against always the mean: mean square error %.10g)\n", e.r2, e.baseline_mse);
}

void add_evaluation_json(JsonObject &o, const Evaluation &e) {
    o.number("mse", e.mse);
    o.number("library_mse", static_cast<double>(e.library_mse));
    o.boolean("class_data", e.scheme.is_class_data);
    if (!e.scheme.is_class_data) {
        o.number("rmse", e.rmse);
        o.number("mae", e.mae);
        o.number("r2", e.r2);
        o.number("baseline_mse", e.baseline_mse);
        return;
    }
    o.number("accuracy", e.accuracy());
    o.count("correct", e.correct);
    std::vector<std::string> rows, classes;
    const auto &matrix = e.confusion;
    for (size_t c = 0; c < matrix.size(); ++c) {
        std::vector<std::string> row;
        uint32_t predicted = 0, actual = 0;
        // Column c holds the pairs predicted as c and row c the pairs that are c. In the matrix 8
        // 2 / 1 9, class 0 has 9 predicted and 10 actual, so its precision is 88.9% and its recall
        // 80%.
        for (size_t a = 0; a < matrix.size(); ++a) predicted += matrix[a][c];
        for (uint32_t n : matrix[c]) {
            actual += n;
            row.push_back(std::to_string(n));
        }
        rows.push_back(json_array(row));
        JsonObject figures;
        figures.count("class", c);
        // A class that was never predicted has no precision, and one without pairs no recall; NAN
        // marks that apart from a true 0.
        figures.number("precision", predicted > 0 ? 100.0 * matrix[c][c] / predicted : NAN);
        figures.number("recall", actual > 0 ? 100.0 * matrix[c][c] / actual : NAN);
        figures.count("pairs", actual);
        classes.push_back(figures.text());
    }
    o.raw("classes", json_array(classes));
    o.raw("confusion", json_array(rows));
}

void print_accuracy(FILE *out, const Evaluation &evaluation) {
    std::fprintf(out, "Accuracy: %.2f%% (%u of %u)\n", evaluation.accuracy(), evaluation.correct, evaluation.total);
}

void print_class_figures(FILE *out, const Evaluation &evaluation) {
    const auto &matrix = evaluation.confusion;
    std::fprintf(out, "Class  precision   recall  pairs\n");
    for (size_t c = 0; c < matrix.size(); ++c) {
        uint32_t predicted = 0, actual = 0;
        for (size_t a = 0; a < matrix.size(); ++a) predicted += matrix[a][c];
        for (uint32_t n : matrix[c]) actual += n;
        const uint32_t hits = matrix[c][c];
        // The dash stays where the divisor is zero.
        char precision[16] = "-", recall[16] = "-";
        if (predicted > 0) std::snprintf(precision, sizeof precision, "%.2f%%", 100.0 * hits / predicted);
        if (actual > 0) std::snprintf(recall, sizeof recall, "%.2f%%", 100.0 * hits / actual);
        std::fprintf(out, "%5zu  %9s  %7s  %5u\n", c, precision, recall, actual);
    }
}

void print_confusion(FILE *out, const Evaluation &evaluation) {
    const auto &matrix = evaluation.confusion;
    uint32_t largest = 0;
    for (const auto &row : matrix)
        for (uint32_t n : row) largest = std::max(largest, n);
    // The width fits the largest count or the number of classes, with at least two digits, plus
    // one column as a gap. A largest count of 120 among 3 classes gives 4.
    const int width = std::max<int>(static_cast<int>(std::to_string(std::max<size_t>(largest, matrix.size())).size()),
                                    2) + 1;
    std::fprintf(out, "Confusion matrix (rows: desired class, columns: predicted class):\n");
    // Each row label takes width columns and a space, so the heading is indented by width + 1.
    std::fprintf(out, "%*s", width + 1, "");
    for (size_t k = 0; k < matrix.size(); ++k) std::fprintf(out, "%*zu", width, k);
    std::fputc('\n', out);
    for (size_t a = 0; a < matrix.size(); ++a) {
        std::fprintf(out, "%*zu ", width, a);
        for (uint32_t n : matrix[a]) std::fprintf(out, "%*u", width, n);
        std::fputc('\n', out);
    }
}

}  // namespace tool
