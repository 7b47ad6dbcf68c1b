// The commands of pelk.
#include "commands.hpp"

namespace tool {

namespace {

// Help lists the rows in this order, and main runs the one whose name matches.
constexpr Command kCommands[] = {
    {"train", run_train, "train a network on a data file and save it"},
    kTestCommand,
    kRunCommand,
    {"convert", run_convert, "write a network (and its data) in fixed-point form"},
    kInfoCommand,
    {"data", run_data, "shuffle, merge, split or scale training data files"},
    {"export-c", run_export, "write a network as C99 code for a device"},
};

}  // namespace

// The span points into a constant array that lasts as long as the program.
std::span<const Command> tool_commands() { return kCommands; }

}  // namespace tool
