#include "export_model.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cli_support.hpp"
#include "execution/activation.hpp"
#include "common/value.hpp"
#include "files.hpp"
#include "files/configuration_file.hpp"
#include "names.hpp"
#include "network/network_record.hpp"

namespace tool {

namespace {

constexpr char kFixedVersion[] = "PELK_FIX_1.1\n";
constexpr char kFloatingVersion[] = "PELK_FLO_1.1\n";
constexpr size_t kVersionLength = sizeof kFixedVersion - 1;

bool has_table(uint32_t function) { return function >= PELK_SIGMOID && function <= PELK_SIGMOID_SYMMETRIC_STEPWISE; }

// What each configuration's activation step evaluates: the floating one the
// linear function, the thresholds and the sigmoids; the fixed-point one the
// same but the linear function. pelk_run leaves a neuron of any other
// function at its previous value, which no stateless code can repeat.
bool pelk_runs(uint32_t function, bool fixed) {
    if (function == PELK_LINEAR) return !fixed;
    return function >= PELK_THRESHOLD && function <= PELK_SIGMOID_SYMMETRIC_STEPWISE;
}

// This tool links the floating library, whose networks hold floating tables;
// the fixed-point ones come from the library's own builder of the tables a
// fixed-point library makes when it loads a network.
void build_fixed_table(ExportActivation &a, uint32_t multiplier) {
    int32_t results[6];
    int32_t values[6];
    pelk::build_fixed_stepwise_table(a.function, a.steepness, multiplier, results, values);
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
    if (fixed && a.function == PELK_LINEAR)
        print_error("'%s': the %s %s the linear activation function, which the fixed-point library does not "
                    "run; export it in floating point (without --fixed)",
                    path, layers, use);
    else if (std::strcmp(name, "unknown") == 0)
        print_error("'%s': the %s %s activation function %u, which pelk does not have", path, layers, use,
                    a.function);
    else
        print_error("'%s': the %s %s the %s activation function, which pelk does not run; export-c writes only "
                    "what pelk runs",
                    path, layers, use, name);
    return false;
}

// The numbers of a loaded network. A fixed-point network comes as a floating
// record whose values are the file's integers.
bool model_from_record(const char *path, const pelk_network *net, bool fixed, uint32_t decimal_point,
                       ExportModel &model) {
    model = ExportModel{};
    model.fixed = fixed;
    model.decimal_point = decimal_point;
    model.full = net->connection_rate >= 1.0f;  // as pelk_run decides: NaN is sparse
    model.shortcut = net->shortcut_connections != 0;
    for (const pelk_layer *layer = net->layer_begin; layer != net->layer_end; ++layer)
        model.layer_sizes.push_back(pelk_layer_size(layer));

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
    model.hidden = activation(net->activation_function_hidden, net->activation_steepness_hidden,
                              net->stepwise_results_hidden, net->stepwise_values_hidden);
    model.output = activation(net->activation_function_output, net->activation_steepness_output,
                              net->stepwise_results_output, net->stepwise_values_output);
    // The hidden function matters only where there are hidden layers.
    if (model.layer_sizes.size() > 2 && !check_activation(path, true, model.hidden, fixed)) return false;
    if (!check_activation(path, false, model.output, fixed)) return false;
    if (fixed) {
        const uint32_t multiplier = 1u << decimal_point;
        for (ExportActivation *a : {&model.hidden, &model.output})
            if (has_table(a->function)) build_fixed_table(*a, multiplier);
    }

    for (const pelk_layer *layer = net->layer_begin + 1; layer != net->layer_end; ++layer) {
        for (const pelk_neuron *neuron = layer->neuron_begin; neuron + 1 < layer->neuron_end; ++neuron) {
            model.counts.push_back(neuron->connection_count);
            for (uint32_t j = 0; j < neuron->connection_count; ++j) {
                const double w = neuron->weights[j];
                const bool usable = fixed ? is_int32(w) : !std::isnan(w);
                if (!usable) {
                    print_error("'%s': a weight into neuron %u is %s; export-c writes %s only", path,
                                pelk_neuron_index(net, neuron), fixed ? "not a 32-bit integer" : "not a number",
                                fixed ? "the integers of a fixed-point network" : "numbers");
                    return false;
                }
                model.weights.push_back(w);
                if (!model.full) model.sources.push_back(pelk_neuron_index(net, neuron->sources[j]));
            }
        }
    }
    return true;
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
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && decimal_point <= 30)
        decimal_point = decimal_point * 10 + static_cast<uint64_t>(text[at++] - '0');
    if (at == digits || decimal_point > pelk::kMaxDecimalPoint ||
        (at < text.size() && text[at] >= '0' && text[at] <= '9')) {
        print_error("%s: the decimal point of the fixed-point network file does not read or is above %u", path,
                    pelk::kMaxDecimalPoint);
        return false;
    }
    const pelk::network net = read_network_text(kFloatingVersion + text.substr(at), path);
    if (!net) return false;
    return model_from_record(path, net.get(), true, static_cast<uint32_t>(decimal_point), model);
}

}  // namespace

uint32_t ExportModel::first_of(size_t l) const {
    uint32_t first = 0;
    for (size_t k = 0; k < l; ++k) first += layer_sizes[k];
    return first;
}

uint32_t ExportModel::total_neurons() const { return first_of(layer_sizes.size()); }

bool load_export_model(const char *path, bool to_fixed, ExportModel &model) {
    if (first_bytes(path, kVersionLength) == kFixedVersion) {
        std::string text;
        return read_whole(path, text) && model_from_fixed_text(path, text, model);
    }
    const pelk::network net = load_network(path);
    if (!net) return false;
    if (!to_fixed) return model_from_record(path, net.get(), false, 0, model);

    // The conversion of 'pelk convert', in memory.
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    if (stream == nullptr) {
        print_error("not enough memory to convert '%s' to fixed point", path);
        return false;
    }
    pelk::files::write_configuration(net.get(), stream, true);
    const bool written = std::fclose(stream) == 0;
    const std::string text = buffer != nullptr ? std::string(buffer, size) : std::string();
    std::free(buffer);
    if (!written) {
        print_error("not enough memory to convert '%s' to fixed point", path);
        return false;
    }
    return model_from_fixed_text(path, text, model);
}

}  // namespace tool
