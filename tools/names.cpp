/*
 * Translates between the words of the command line and the library's enumerations by searching
 * small tables from the top. Lookups by name go through same_name, which accepts several
 * spellings, and give nothing when no row fits; lookups by value give the first matching row or
 * "unknown". What an activation function can do is asked of the library through activation_facts,
 * so the tables hold names alone.
 */
#include "names.hpp"

#include <cctype>
#include <cstdint>

namespace tool {

namespace {

struct ActivationEntry {
    pelk_activation_function function;
    const char *name;
};

// The command line's names; what each function can do the library says.
constexpr ActivationEntry kActivations[] = {
    {PELK_LINEAR, "linear"},
    {PELK_THRESHOLD, "threshold"},
    {PELK_THRESHOLD_SYMMETRIC, "threshold-symmetric"},
    {PELK_SIGMOID, "sigmoid"},
    {PELK_SIGMOID_STEPWISE, "sigmoid-stepwise"},
    {PELK_SIGMOID_SYMMETRIC, "sigmoid-symmetric"},
    {PELK_SIGMOID_SYMMETRIC_STEPWISE, "sigmoid-symmetric-stepwise"},
    {PELK_GAUSSIAN, "gaussian"},
    {PELK_GAUSSIAN_STEPWISE, "gaussian-stepwise"},
    {PELK_ELLIOT, "elliot"},
    {PELK_ELLIOT_SYMMETRIC, "elliot-symmetric"},
    {PELK_RELU, "relu"},
    {PELK_LEAKY_RELU, "leaky-relu"},
    {PELK_SOFTMAX, "softmax"},
    // What users type for the symmetric sigmoid; the name above is printed.
    {PELK_SIGMOID_SYMMETRIC, "tanh"},
};

struct AlgorithmEntry {
    pelk_training_algorithm algorithm;
    const char *name;
};

constexpr AlgorithmEntry kAlgorithms[] = {
    {PELK_TRAIN_INCREMENTAL, "incremental"},
    {PELK_TRAIN_BATCH, "batch"},
    {PELK_TRAIN_RPROP, "rprop"},
    {PELK_TRAIN_QUICKPROP, "quickprop"},
    {PELK_TRAIN_ADAM, "adam"},
};

// "PELK_TRAIN_RPROP", "Train_RPROP" and "rprop" all match "rprop";
// underscores stand for dashes.
bool same_name(const char *given, const char *name, const char *family_prefix) {
    // The text is folded before the prefix is cut, so family_prefix and name must be given in
    // lower case with dashes. The cast to unsigned char is needed because std::tolower is
    // undefined for negative characters other than EOF.
    std::string text;
    for (const char *p = given; *p != '\0'; ++p)
        text.push_back(*p == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
    const std::string prefix = family_prefix;
    // The prefix must stand whole at the start: 'PELK_ELLIOT' becomes 'pelk-elliot' and then
    // 'elliot', but 'pelk_rprop' lacks part of 'pelk-train-' and matches nothing.
    if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
    return text == name;
}

}  // namespace

std::optional<pelk_activation_function> activation_by_name(const char *name) {
    for (const ActivationEntry &entry : kActivations)
        if (same_name(name, entry.name, "pelk-")) return entry.function;
    return std::nullopt;
}

const char *activation_name(pelk_activation_function function) {
    // The first row wins, so a function's printed name must stand above its other names.
    for (const ActivationEntry &entry : kActivations)
        if (entry.function == function) return entry.name;
    return "unknown";
}

pelk_static_activation_facts activation_facts(uint32_t function) {
    pelk_static_activation_facts facts;
    pelk_static_activation_facts_of(function, &facts);  // all zero for an unknown number
    return facts;
}

bool activation_is_trainable(pelk_activation_function function) { return activation_facts(function).trainable != 0; }

bool activation_runs_in_fixed_point(pelk_activation_function function) {
    return activation_facts(function).runs_fixed != 0;
}

std::string trainable_activation_names() {
    std::string text;
    for (const ActivationEntry &entry : kActivations) {
        if (!activation_is_trainable(entry.function)) continue;
        // Building a std::string makes this compare contents, not pointers. For the row 'tanh' the
        // lookup gives 'sigmoid-symmetric', so the row is skipped and the function is listed once.
        if (activation_name(entry.function) != std::string(entry.name)) continue;  // a second name
        if (!text.empty()) text += ", ";
        text += entry.name;
    }
    return text;
}

std::optional<pelk_training_algorithm> algorithm_by_name(const char *name) {
    for (const AlgorithmEntry &entry : kAlgorithms)
        if (same_name(name, entry.name, "pelk-train-")) return entry.algorithm;
    return std::nullopt;
}

const char *algorithm_name(pelk_training_algorithm algorithm) {
    for (const AlgorithmEntry &entry : kAlgorithms)
        if (entry.algorithm == algorithm) return entry.name;
    // Printable in messages, but algorithm_by_name does not read it back.
    return "unknown";
}

std::optional<pelk_train_error_function> error_function_by_name(const char *name) {
    // These names are separate from the activation functions: 'tanh' here picks an error function.
    if (same_name(name, "linear", "pelk-errorfunc-")) return PELK_ERRORFUNC_LINEAR;
    if (same_name(name, "tanh", "pelk-errorfunc-")) return PELK_ERRORFUNC_TANH;
    if (same_name(name, "cross-entropy", "pelk-errorfunc-")) return PELK_ERRORFUNC_CROSS_ENTROPY;
    return std::nullopt;
}

}  // namespace tool
