// Refusing a command line whose files overlap: two outputs, or an output and
// an input, that are one file under two names. Writing one over the other
// would lose a result, or read a half-written file, after all the work.
#pragma once

#include <vector>
#include <optional>

namespace tool {

// A file the command reads or writes, with what it is for ("-o", "--log",
// "the training data"). A null path is not given and is skipped.
struct NamedPath {
    const char *role;
    const char *path;
};

// Compares every output with every other output and every input, by device
// and inode where the file exists, else by the canonical folder and name.
// Prints one line and gives kUsage when two are the same file (or an output
// is the empty name), nothing otherwise.
std::optional<int> refuse_overlapping_paths(const std::vector<NamedPath> &outputs,
                                            const std::vector<NamedPath> &inputs);

// Input files given as operands, each named "an input".
std::vector<NamedPath> inputs_named(const std::vector<const char *> &operands);

}  // namespace tool
