#include "export_model.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <utility>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>
#include <sstream>

#include "cli_support.hpp"
#include "files.hpp"
#include "names.hpp"
#include "pelk_static.h"

namespace tool {

namespace {

constexpr char kFixedVersion[] = "PELK_FIX_1.1\n";
constexpr char kFloatingVersion[] = "PELK_FLO_1.1\n";
constexpr size_t kVersionLength = sizeof kFixedVersion - 1;
// The highest decimal point the fixed-point reader accepts.
constexpr uint32_t kMaxDecimalPoint = PELK_STATIC_MAX_DECIMAL_POINT;

// What each configuration's activation step evaluates; pelk_run leaves a
// neuron of any other function at its previous value, which no stateless
// code can repeat.
bool pelk_runs(uint32_t function, bool fixed) {
    const pelk_static_activation_facts facts = activation_facts(function);
    return (fixed ? facts.runs_fixed : facts.runs_floating) != 0;
}

// This tool links the floating library, whose networks hold floating tables;
// the fixed-point ones come from the library's own builder of the tables a
// fixed-point library makes when it loads a network.
void build_fixed_table(ExportActivation &a, uint32_t decimal_point) {
    int32_t results[6];
    int32_t values[6];
    pelk_static_fixed_stepwise_table(a.function, static_cast<int32_t>(a.steepness), decimal_point, results, values);
    for (int i = 0; i < 6; ++i) {
        a.results[i] = results[i];
        a.values[i] = values[i];
    }
}

bool is_int32(double x) { return x == std::floor(x) && x >= -2147483648.0 && x <= 2147483647.0; }

std::string first_bytes(const char *path, size_t count) {
    std::string bytes;
    if (FILE *file = std::fopen(path, "rb"); file != nullptr) {
        bytes.resize(count);
        bytes.resize(std::fread(bytes.data(), 1, count, file));
        std::fclose(file);
    }
    return bytes;
}

bool is_regular_file(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

bool read_whole(const char *path, std::string &text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        print_error("cannot open '%s': %s", path, std::strerror(errno));
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return true;
}

bool check_activation(const char *path, bool hidden, const ExportActivation &a, bool fixed) {
    const char *layers = hidden ? "hidden layers" : "output layer";
    const char *use = hidden ? "use" : "uses";
    if (hidden && a.function == PELK_SOFTMAX) {
        print_error("'%s': the hidden layers use softmax, which pelk runs in the output layer only", path);
        return false;
    }
    if (pelk_runs(a.function, fixed)) {
        if (!fixed && std::isnan(a.steepness)) {
            print_error("'%s': the steepness of the %s is not a number; export-c writes numbers only", path, layers);
            return false;
        }
        if (fixed && !is_int32(a.steepness)) {
            print_error("'%s': the steepness of the %s is not a 32-bit integer, as a fixed-point network needs", path,
                        layers);
            return false;
        }
        return true;
    }
    const char *name = activation_name(static_cast<pelk_activation_function>(a.function));
    if (fixed && (a.function == PELK_LINEAR || a.function == PELK_SOFTMAX))
        print_error("'%s': the %s %s the %s activation function, which the fixed-point library does not "
                    "run; export it in floating point (without --fixed)",
                    path, layers, use, a.function == PELK_LINEAR ? "linear" : "softmax");
    else if (std::strcmp(name, "unknown") == 0)
        print_error("'%s': the %s %s activation function %u, which pelk does not have", path, layers, use,
                    a.function);
    else
        print_error("'%s': the %s %s the %s activation function, which pelk does not run; export-c writes only "
                    "what pelk runs",
                    path, layers, use, name);
    return false;
}

// The numbers that a network's run reads, in the units of its file: the
// floating network's own, or the integers of its fixed-point form (given by a
// fixed-point file that the floating reader has read, or by the library's
// conversion of a floating network).
struct Numbers {
    bool fixed = false;
    uint32_t decimal_point = 0;
    float connection_rate = 1.0f;
    double steepness_hidden = 0.0, steepness_output = 0.0;
    std::vector<double> weights;  // every weight of the network, in the order of its file
};

Numbers numbers_as_read(const pelk_network *net, bool fixed, uint32_t decimal_point) {
    Numbers numbers;
    numbers.fixed = fixed;
    numbers.decimal_point = decimal_point;
    numbers.connection_rate = net->connection_rate;
    numbers.steepness_hidden = net->activation_steepness_hidden;
    numbers.steepness_output = net->activation_steepness_output;
    std::vector<pelk_value> weights(pelk_get_total_connections(net));
    if (!weights.empty()) pelk_get_weights(net, weights.data(), static_cast<uint32_t>(weights.size()));
    numbers.weights.assign(weights.begin(), weights.end());
    return numbers;
}

// What pelk_save_to_fixed would write, and a fixed-point library read back.
Numbers numbers_in_fixed_point(const pelk_network *net) {
    std::vector<int32_t> raw(pelk_get_total_connections(net));
    pelk_static_fixed_form form;
    pelk_static_to_fixed_form(net, &form, raw.data(), static_cast<uint32_t>(raw.size()));
    Numbers numbers;
    numbers.fixed = true;
    numbers.decimal_point = form.decimal_point;
    numbers.connection_rate = form.connection_rate;
    numbers.steepness_hidden = form.steepness_hidden;
    numbers.steepness_output = form.steepness_output;
    numbers.weights.assign(raw.begin(), raw.end());
    return numbers;
}

// The layers and how they connect.
void read_topology(const pelk_network *net, const Numbers &numbers, ExportModel &model) {
    model.full = numbers.connection_rate >= 1.0f;  // as pelk_run decides: NaN is sparse
    model.shortcut = net->shortcut_connections != 0;
    std::vector<uint32_t> sizes(pelk_get_num_layers(net));
    pelk_get_layer_array(net, sizes.data());
    for (uint32_t size : sizes) model.layer_sizes.push_back(size + 1);  // with the bias neuron
}

// The functions, their steepness and, for the fixed point, their tables.
bool read_activations(const char *path, const pelk_network *net, const Numbers &numbers, ExportModel &model) {
    auto activation = [](uint32_t function, double steepness, const pelk_value *results, const pelk_value *values) {
        ExportActivation a;
        a.function = function;
        a.steepness = steepness;
        for (int i = 0; i < 6; ++i) {
            a.results[i] = results[i];
            a.values[i] = values[i];
        }
        return a;
    };
    model.hidden = activation(net->activation_function_hidden, numbers.steepness_hidden,
                              net->stepwise_results_hidden, net->stepwise_values_hidden);
    model.output = activation(net->activation_function_output, numbers.steepness_output,
                              net->stepwise_results_output, net->stepwise_values_output);
    // The hidden function matters only where there are hidden layers; there
    // it is checked (a fixed-point steepness must be a 32-bit integer) before
    // its table is built.
    const bool has_hidden = model.layer_sizes.size() > 2;
    if (has_hidden && !check_activation(path, true, model.hidden, numbers.fixed)) return false;
    if (!check_activation(path, false, model.output, numbers.fixed)) return false;
    if (numbers.fixed) {
        if (has_hidden && activation_facts(model.hidden.function).has_table)
            build_fixed_table(model.hidden, numbers.decimal_point);
        if (activation_facts(model.output.function).has_table) build_fixed_table(model.output, numbers.decimal_point);
    }
    return true;
}

// Every neuron's count, weights and (sparse networks) sources; weights the
// generated code cannot hold are refused.
bool read_connections(const char *path, const pelk_network *net, const Numbers &numbers, ExportModel &model) {
    const pelk_neuron *first_neuron = net->layer_begin->neuron_begin;
    const pelk_value *first_weight = net->layer_begin[1].neuron_begin->weights;
    for (const pelk_layer *layer = net->layer_begin + 1; layer != net->layer_end; ++layer) {
        for (const pelk_neuron *neuron = layer->neuron_begin; neuron + 1 < layer->neuron_end; ++neuron) {
            model.counts.push_back(neuron->connection_count);
            const size_t offset = static_cast<size_t>(neuron->weights - first_weight);
            for (uint32_t j = 0; j < neuron->connection_count; ++j) {
                const double w = numbers.weights[offset + j];
                const bool usable = numbers.fixed ? is_int32(w) : !std::isnan(w);
                if (!usable) {
                    print_error("'%s': a weight into neuron %u is %s; export-c writes %s only", path,
                                static_cast<uint32_t>(neuron - first_neuron),
                                numbers.fixed ? "not a 32-bit integer" : "not a number",
                                numbers.fixed ? "the integers of a fixed-point network" : "numbers");
                    return false;
                }
                model.weights.push_back(w);
                if (!model.full) model.sources.push_back(static_cast<uint32_t>(neuron->sources[j] - first_neuron));
            }
        }
    }
    return true;
}

bool model_from_numbers(const char *path, const pelk_network *net, const Numbers &numbers, ExportModel &model) {
    model = ExportModel{};
    model.fixed = numbers.fixed;
    model.decimal_point = numbers.decimal_point;
    read_topology(net, numbers, model);
    return read_activations(path, net, numbers, model) && read_connections(path, net, numbers, model);
}

// A fixed-point network file read through the floating reader: the version
// line and the decimal point are taken here, the rest (the same layout, with
// integers where the floating form has reals) by the library's reader, which
// checks every count and source as it does for any network.
bool model_from_fixed_text(const char *path, const std::string &text, ExportModel &model) {
    size_t at = kVersionLength;
    while (at < text.size() && std::strchr(" \t\n\v\f\r", text[at]) != nullptr && text[at] != '\0') ++at;
    if (at < text.size() && text[at] == '+') ++at;
    const size_t digits = at;
    uint64_t decimal_point = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && decimal_point <= kMaxDecimalPoint)
        decimal_point = decimal_point * 10 + static_cast<uint64_t>(text[at++] - '0');
    if (at == digits || decimal_point > kMaxDecimalPoint || (at < text.size() && text[at] >= '0' && text[at] <= '9')) {
        print_error("%s: the decimal point of the fixed-point network file does not read or is above %u", path,
                    kMaxDecimalPoint);
        return false;
    }
    const pelk::network net = read_network_text(kFloatingVersion + text.substr(at), path);
    if (!net) return false;
    return model_from_numbers(path, net.get(), numbers_as_read(net.get(), true, static_cast<uint32_t>(decimal_point)),
                              model);
}

}  // namespace

uint32_t ExportModel::first_of(size_t l) const {
    uint32_t first = 0;
    for (size_t k = 0; k < l; ++k) first += layer_sizes[k];
    return first;
}

uint32_t ExportModel::total_neurons() const { return first_of(layer_sizes.size()); }

bool load_export_model(const char *path, bool to_fixed, ExportModel &model, pelk::network *floating) {
    // A pipe (export-c <(...)) can be read only once: its whole text is read
    // first and both kinds of network are taken from that text.
    std::string piped;
    const bool once = !is_regular_file(path);
    if (once && !read_whole(path, piped)) return false;
    if ((once ? piped.substr(0, kVersionLength) : first_bytes(path, kVersionLength)) == kFixedVersion) {
        std::string text;
        if (once) return model_from_fixed_text(path, piped, model);
        return read_whole(path, text) && model_from_fixed_text(path, text, model);
    }
    pelk::network net = once ? read_network_text(piped, path) : load_network(path);
    if (!net) return false;
    // 'pelk convert' in memory: the library's own conversion, as its file
    // would give it back.
    const Numbers numbers = to_fixed ? numbers_in_fixed_point(net.get()) : numbers_as_read(net.get(), false, 0);
    if (!model_from_numbers(path, net.get(), numbers, model)) return false;
    if (floating != nullptr) *floating = std::move(net);
    return true;
}

}  // namespace tool
