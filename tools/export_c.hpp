// The C99 source and header that 'pelk export-c' writes for a network.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "export_model.hpp"
#include "scaling.hpp"

namespace tool {

struct ExportNames {
    std::string name;          // the prefix of every identifier: NAME_run
    std::string source_file;   // file names as the comments and the #include give them
    std::string header_file;
    std::string network_file;  // where the network came from, for the comments
};

struct ExportedCode {
    std::string header, source;
    size_t constant_bytes = 0;  // weights, sources, counts, tables and scale ranges
    size_t value_count = 0;     // the neuron values that NAME_run keeps on its stack
    size_t value_bytes = 0;
};

// A valid name: a letter, then letters, digits and underscores.
bool is_c_name(const std::string &name);

// `scale`, when given, is baked in: a floating NAME_run takes and gives the
// user's units; fixed-point code gets conversion functions beside its raw
// NAME_run.
ExportedCode generate_c(const ExportModel &model, const std::optional<ScaleRecord> &scale,
                        const ExportNames &names);

}  // namespace tool
