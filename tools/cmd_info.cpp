// pelk info: the library's parameter report and connection grid.

#include <cstdio>

#include "cli_support.hpp"
#include "commands.hpp"
#include "files.hpp"
#include "tool_configuration.hpp"

namespace tool {

namespace {

void print_info_help() {
    std::printf("Usage: %s info [OPTIONS] NET.net\n\n"
                "Prints the parameters of a network, one per line, and its connection grid:\n"
                "one row per neuron that has inputs, one column per possible source neuron,\n"
                "'.' for no connection and 'a' to 'z' for the magnitude of the weight rounded\n"
                "(%s).\n\n"
                "Options:\n"
                "      --parameters   print only the parameters\n"
                "      --connections  print only the connection grid\n"
                "  -h, --help         show this help\n",
                program_name(),
                kFixedTool ? "of the raw integer weight; 'z' for 25 or more"
                           : "'a' for 0, 'b' for 1, ..., 'z' for 25 or more");
}

enum { kParameters = 1000, kConnections };

}  // namespace

int run_info(int argc, char **argv) {
    OptionParser options(argc, argv,
                         {{"help", no_argument, nullptr, 'h'},
                          {"parameters", no_argument, nullptr, kParameters},
                          {"connections", no_argument, nullptr, kConnections}});
    bool parameters = false, connections = false;
    for (int c; (c = options.next()) != -1;) {
        switch (c) {
            case 'h': print_info_help(); return kSuccess;
            case kParameters: parameters = true; break;
            case kConnections: connections = true; break;
            default: return kUsage;
        }
    }
    if (options.operands().size() != 1)
        return usage_error("expects one network file (see '%s --help')", command_name().c_str());
    if (!parameters && !connections) parameters = connections = true;

    pelk::network net = load_network(options.operands()[0]);
    if (!net) return kFailure;
    std::fflush(stdout);
    if (parameters) pelk_print_parameters(net.get());
    if (parameters && connections) std::printf("\n");
    std::fflush(stdout);
    if (connections) pelk_print_connections(net.get());
    std::fflush(stdout);
    return kSuccess;
}

}  // namespace tool
