#include "evaluation.hpp"

#include <algorithm>
#include <string>

#include "tool_configuration.hpp"

namespace tool {

namespace {

double real_of(pelk_value raw, double multiplier) { return static_cast<double>(raw) / multiplier; }

// The class of a desired vector, or -1 when it is not a class label.
int label_of(std::span<const pelk_value> desired, const ClassScheme &scheme, double multiplier) {
    if (desired.size() == 1) {
        const double x = real_of(desired[0], multiplier);
        if (x == 1.0) return 1;
        if (x == scheme.low) return 0;
        return -1;
    }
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
    if (outputs.size() == 1) return real_of(outputs[0], multiplier) >= (scheme.low + 1.0) / 2 ? 1 : 0;
    return static_cast<int>(std::max_element(outputs.begin(), outputs.end()) - outputs.begin());
}

bool has_class_labels(const pelk::train_data &data, const ClassScheme &scheme, double multiplier) {
    for (uint32_t i = 0; i < data.size(); ++i)
        if (label_of(data.output(i), scheme, multiplier) < 0) return false;
    return true;
}

}  // namespace

ClassScheme detect_classes(const pelk::train_data &data, double multiplier) {
    ClassScheme scheme;
    if (data.size() == 0 || data.num_output() == 0) return scheme;
    scheme.classes = data.num_output() == 1 ? 2 : data.num_output();
    // "Not this class" is 0 or -1, the same throughout the set.
    for (double low : {0.0, -1.0}) {
        scheme.low = low;
        if (has_class_labels(data, scheme, multiplier)) {
            scheme.is_class_data = true;
            return scheme;
        }
    }
    return ClassScheme{};
}

double value_scale(const pelk::network &net) { return static_cast<double>(value_multiplier(net)); }

Evaluation evaluate(pelk::network &net, const pelk::train_data &data) {
    Evaluation evaluation;
    const double multiplier = value_scale(net);
    evaluation.scheme = detect_classes(data, multiplier);
    const ClassScheme &scheme = evaluation.scheme;
    if (scheme.is_class_data)
        evaluation.confusion.assign(scheme.classes, std::vector<uint32_t>(scheme.classes, 0));

    net.reset_mse();
    for (uint32_t i = 0; i < data.size(); ++i) {
        const std::span<const pelk_value> outputs = net.test(data.input(i), data.output(i));
        if (!scheme.is_class_data) continue;
        const int actual = label_of(data.output(i), scheme, multiplier);
        const int predicted = prediction_of(outputs, scheme, multiplier);
        ++evaluation.confusion[static_cast<size_t>(actual)][static_cast<size_t>(predicted)];
        ++evaluation.total;
        if (actual == predicted) ++evaluation.correct;
    }
    evaluation.mse = net.mse();
    return evaluation;
}

void print_accuracy(FILE *out, const Evaluation &evaluation) {
    std::fprintf(out, "Accuracy: %.2f%% (%u of %u)\n", evaluation.accuracy(), evaluation.correct, evaluation.total);
}

void print_confusion(FILE *out, const Evaluation &evaluation) {
    const auto &matrix = evaluation.confusion;
    uint32_t largest = 0;
    for (const auto &row : matrix)
        for (uint32_t n : row) largest = std::max(largest, n);
    const int width = std::max<int>(static_cast<int>(std::to_string(std::max<size_t>(largest, matrix.size())).size()),
                                    2) + 1;
    std::fprintf(out, "Confusion matrix (rows: desired class, columns: predicted class):\n");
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
