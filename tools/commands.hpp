// The subcommands. Each takes its own argument vector (argv[0] is the
// subcommand's name) and returns the exit status.
#pragma once

#include <span>

namespace tool {

int run_info(int argc, char **argv);
int run_run(int argc, char **argv);
int run_test(int argc, char **argv);
// The floating tool's only.
int run_train(int argc, char **argv);
int run_convert(int argc, char **argv);
int run_data(int argc, char **argv);
int run_export(int argc, char **argv);

struct Command {
    const char *name;
    int (*run)(int, char **);  // null: a command of the floating tool only
    const char *summary;
};

// The commands of this tool in the order its help lists them, and those it
// leaves to the floating tool (with a null run). Each tool links the table of
// its own (floating_commands.cpp, fixed_commands.cpp).
std::span<const Command> tool_commands();

inline constexpr Command kTestCommand{"test", run_test,
                                      "mean square error, accuracy and confusion matrix on a data file"};
inline constexpr Command kRunCommand{"run", run_run, "outputs for the inputs of a data file or of standard input"};
inline constexpr Command kInfoCommand{"info", run_info, "parameters and connection grid of a network"};

}  // namespace tool
