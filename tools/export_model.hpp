// What 'pelk export-c' writes out: a network reduced to the numbers its
// forward pass reads, in one numeric configuration, checked to be something
// the generated code can compute exactly as pelk_run does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pelk.hpp"

namespace tool {

// The activation of the hidden layers or of the output layer. Fixed-point
// values are integers, held exactly in the doubles.
struct ExportActivation {
    uint32_t function = 0;
    double steepness = 0.0;
    // The stepwise table: breakpoints (values) and results.
    double results[6] = {};
    double values[6] = {};
};

struct ExportModel {
    bool fixed = false;
    uint32_t decimal_point = 0;  // fixed point: values are integers times 2^-decimal_point
    // Fully connected or shortcut: the weights pair with the neurons of the
    // earlier layers by position (connection rate 1). Otherwise every weight
    // has its source.
    bool full = true;
    bool shortcut = false;
    std::vector<uint32_t> layer_sizes;  // neurons per layer, the bias neuron included
    // For every neuron that has inputs (layer by layer, bias neurons left
    // out): its number of connections; then all their weights, neuron after
    // neuron, and, for sparse networks, the source of each.
    std::vector<uint32_t> counts;
    std::vector<double> weights;
    std::vector<uint32_t> sources;
    ExportActivation hidden, output;

    uint32_t num_input() const { return layer_sizes.front() - 1; }
    uint32_t num_output() const { return layer_sizes.back() - 1; }
    // Index of the first neuron of layer l in the network's neuron block.
    uint32_t first_of(size_t l) const;
    // Every neuron, bias neurons included.
    uint32_t total_neurons() const;
};

// Reads the network file at `path` for export: a floating network, converted
// to fixed point with the decimal point that 'pelk convert' chooses when
// `to_fixed`, or a fixed-point network file. Prints why and gives false when
// the file does not read or holds something the generated code cannot
// compute as pelk does (an activation function that pelk cannot run in that
// configuration, a weight that is not a number).
// When floating is given and the file holds a floating network, that network
// is handed out there too (a pipe can be read only once); else it is left empty.
bool load_export_model(const char *path, bool to_fixed, ExportModel &model, pelk::network *floating = nullptr);

}  // namespace tool
