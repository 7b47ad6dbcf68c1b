// The pelk command-line tool: trains, tests, runs, converts and inspects
// networks and prepares training data, through the library's C interface.

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli_support.hpp"
#include "commands.hpp"
#include "pelk.h"
#include "suggestions.hpp"
#include "tool_configuration.hpp"

#ifndef PELK_TOOL_VERSION
#define PELK_TOOL_VERSION "0"
#endif

namespace {

// Commands without a run function are left out of the list, although main still recognises their
// names.
void print_help() {
    const char *program = tool::program_name();
    std::printf("Usage: %s COMMAND [OPTIONS] [ARGUMENTS]\n\n%s\n\n", program,
                tool::kFixedTool ? "Runs fixed-point networks (made by 'pelk convert') with integers only."
                                 : "Trains and runs multilayer feed-forward neural networks.");
    std::printf("Commands:\n");
    for (const tool::Command &command : tool::tool_commands())
        if (command.run != nullptr) std::printf("  %-9s %s\n", command.name, command.summary);
    std::printf("\n"
                "Run '%s COMMAND --help' for the options of a command.\n\n"
                "Options:\n"
                "  -h, --help     show this help\n"
                "  -V, --version  show the version\n\n"
                "Exit status: 0 on success, 1 when the work fails (a file that cannot be\n"
                "read or written, data that does not fit), 2 for a wrong command line.\n",
                program);
    // The example trains and exports, which the fixed-point tool cannot do, so it is printed by
    // the floating-point tool alone.
    if (!tool::kFixedTool)
        std::printf("\n"
                "Example:\n"
                "  pelk data split all.data --fraction 0.8 -o train.data -O test.data\n"
                "  pelk train train.data -o net.net --layers 4,8,3 --test test.data \\\n"
                "             --plot curve.svg\n"
                "  pelk test net.net test.data\n"
                "  pelk export-c net.net -o model.c\n");
}

// No exception leaves the tool as an abort: memory that cannot be had (a
// header announcing billions of values) or any other failure ends the
// command with one line and status 1.
int run_guarded(const tool::Command &command, int argc, char **argv) {
    // std::bad_alloc derives from std::exception, so its handler has to come first or the general
    // one would take it.
    try {
        return command.run(argc, argv);
    } catch (const std::bad_alloc &) {
        return tool::failure("not enough memory for this command");
    } catch (const std::exception &e) {
        return tool::failure("stopped by an internal error: %s", e.what());
    } catch (...) {
        return tool::failure("stopped by an internal error");
    }
}

}  // namespace

int main(int argc, char **argv) {
    // Sets a name for messages printed before a command is recognised; program and command
    // together replace it below.
    tool::set_command_name(tool::program_name());
    if (argc < 2) return tool::usage_error("missing command (see '%s --help')", tool::program_name());
    const char *word = argv[1];
    if (std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0 || std::strcmp(word, "help") == 0) {
        print_help();
        return tool::kSuccess;
    }
    if (std::strcmp(word, "-V") == 0 || std::strcmp(word, "--version") == 0) {
        // The library's own version, which the tool's build shares.
        std::printf("%s %s (library %s, %s)\n", tool::program_name(), PELK_TOOL_VERSION, pelk_get_version(),
                    tool::kFixedTool ? "fixed point" : "floating point");
        return tool::kSuccess;
    }
    for (const tool::Command &command : tool::tool_commands()) {
        if (std::strcmp(word, command.name) != 0) continue;
        // A null function marks a command that this tool knows by name but cannot run. Testing for
        // it here keeps run_guarded from calling through a null pointer.
        if (command.run == nullptr)
            return tool::usage_error("'%s' needs the floating-point tool: run 'pelk %s'", word, word);
        // Has to be set before the command runs, so that its messages and those of run_guarded can
        // carry the command's name.
        tool::set_command_name(std::string(tool::program_name()) + " " + command.name);
        // The command finds its own word in argv[0]: 'pelk test net.net test.data' reaches it with
        // argc 3 and argv[0] 'test'.
        const int status = run_guarded(command, argc - 1, argv + 1);
        // Results that never reached standard output are a failure.
        const int flushed = tool::finish_output();
        // The output is flushed after a failed command too, but the command's own status then
        // wins: a 2 stays 2 even if the flush fails, while a success takes the result of the
        // flush.
        return status == tool::kSuccess ? flushed : status;
    }
    // Reached when no name in the table matched. The list includes commands that this tool cannot
    // run, so they can be suggested as well; typing one then leads to the hint about pelk.
    std::vector<std::string> known;
    for (const tool::Command &command : tool::tool_commands()) known.push_back(command.name);
    return tool::usage_error("unknown command '%s'%s (see '%s --help')", word, tool::did_you_mean(word, known).c_str(),
                             tool::program_name());
}
