// The pelk command-line tool: trains, tests, runs, converts and inspects
// networks and prepares training data, through the library's C interface.

#include <cstdio>
#include <cstring>
#include <string>

#include "cli_support.hpp"
#include "commands.hpp"

#ifndef PELK_TOOL_VERSION
#define PELK_TOOL_VERSION "0"
#endif

namespace {

struct Command {
    const char *name;
    int (*run)(int, char **);
    const char *summary;
};

constexpr Command kCommands[] = {
#ifndef PELK_FIXED
    {"train", tool::run_train, "train a network on a data file and save it"},
#endif
    {"test", tool::run_test, "mean square error, accuracy and confusion matrix on a data file"},
    {"run", tool::run_run, "outputs for the inputs of a data file or of standard input"},
#ifndef PELK_FIXED
    {"convert", tool::run_convert, "write a network (and its data) in fixed-point form"},
#endif
    {"info", tool::run_info, "parameters and connection grid of a network"},
#ifndef PELK_FIXED
    {"data", tool::run_data, "shuffle, merge, split or scale training data files"},
    {"export-c", tool::run_export, "write a network as C99 code for a device"},
#endif
};

void print_help() {
    const char *program = tool::program_name();
#ifdef PELK_FIXED
    std::printf("Usage: %s COMMAND [OPTIONS] [ARGUMENTS]\n\n"
                "Runs fixed-point networks (made by 'pelk convert') with integers only.\n\n",
                program);
#else
    std::printf("Usage: %s COMMAND [OPTIONS] [ARGUMENTS]\n\n"
                "Trains and runs multilayer feed-forward neural networks.\n\n",
                program);
#endif
    std::printf("Commands:\n");
    for (const Command &command : kCommands) std::printf("  %-9s %s\n", command.name, command.summary);
    std::printf("\n"
                "Run '%s COMMAND --help' for the options of a command.\n\n"
                "Options:\n"
                "  -h, --help     show this help\n"
                "  -V, --version  show the version\n\n"
                "Exit status: 0 on success, 1 when the work fails (a file that cannot be\n"
                "read or written, data that does not fit), 2 for a wrong command line.\n",
                program);
#ifndef PELK_FIXED
    std::printf("\n"
                "Example:\n"
                "  pelk data split all.data --fraction 0.8 -o train.data -O test.data\n"
                "  pelk train train.data -o net.net --layers 4,8,3 --test test.data \\\n"
                "             --plot curve.svg\n"
                "  pelk test net.net test.data\n"
                "  pelk export-c net.net -o model.c\n");
#endif
}

}  // namespace

int main(int argc, char **argv) {
    tool::set_command_name(tool::program_name());
    if (argc < 2) return tool::usage_error("missing command (see '%s --help')", tool::program_name());
    const char *word = argv[1];
    if (std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0 || std::strcmp(word, "help") == 0) {
        print_help();
        return tool::kSuccess;
    }
    if (std::strcmp(word, "-V") == 0 || std::strcmp(word, "--version") == 0) {
        std::printf("%s %s\n", tool::program_name(), PELK_TOOL_VERSION);
        return tool::kSuccess;
    }
    for (const Command &command : kCommands) {
        if (std::strcmp(word, command.name) == 0) {
            tool::set_command_name(std::string(tool::program_name()) + " " + command.name);
            return command.run(argc - 1, argv + 1);
        }
    }
#ifdef PELK_FIXED
    for (const char *floating_only : {"train", "convert", "data", "export-c"}) {
        if (std::strcmp(word, floating_only) == 0)
            return tool::usage_error("'%s' needs the floating-point tool: run 'pelk %s'", word, word);
    }
#endif
    return tool::usage_error("unknown command '%s' (see '%s --help')", word, tool::program_name());
}
