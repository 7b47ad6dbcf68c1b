// The commands of pelk-fixed: those that run fixed-point networks. The
// others are named so that the tool can point to pelk for them.
#include "commands.hpp"

namespace tool {

namespace {

constexpr Command kCommands[] = {
    kTestCommand,
    kRunCommand,
    kInfoCommand,
    {"train", nullptr, nullptr},
    {"convert", nullptr, nullptr},
    {"data", nullptr, nullptr},
    {"export-c", nullptr, nullptr},
};

}  // namespace

std::span<const Command> tool_commands() { return kCommands; }

}  // namespace tool
