/*
 * Two checks around running a network: before the run, activations_run_here asks the library
 * whether this tool's kind of pass can compute the hidden and the output activation; after it,
 * runs_succeeded turns the error code kept in the network into a message.
 */
#include "network_checks.hpp"

#include "cli_support.hpp"
#include "pelk_static.h"
#include "tool_configuration.hpp"

namespace tool {

namespace {

bool activation_runs_here(uint32_t function, const char *layer, const char *path) {
    pelk_static_activation_facts facts;
    if (pelk_static_activation_facts_of(function, &facts) != 0) {
        print_error("%s: the %s layers use activation function number %u, which this library does not know", path,
                    layer, function);
        return false;
    }
    // The library keeps a separate flag for each kind of arithmetic, so a function may pass in one
    // tool and be refused in the other.
    const bool runs = kFixedTool ? facts.runs_fixed != 0 : facts.runs_floating != 0;
    if (!runs) {
        print_error("%s: the %s activation %s cannot be evaluated by the %s forward pass", path, layer, facts.name,
                    kFixedTool ? "fixed-point" : "floating-point");
        return false;
    }
    return true;
}

}  // namespace

bool activations_run_here(const pelk::network &net, const char *path) {
    // The && stops at a bad hidden activation, so one line is printed even when both are unusable.
    return activation_runs_here(pelk_get_activation_function_hidden(net.get()), "hidden", path) &&
           activation_runs_here(pelk_get_activation_function_output(net.get()), "output", path);
}

bool runs_succeeded(const pelk::network &net, const char *path) {
    const pelk_error_code code = pelk_get_errno(&net.get()->error);
    if (code == PELK_E_NONE) return true;
    print_error("%s: running the network failed (library error %d)", path, static_cast<int>(code));
    return false;
}

}  // namespace tool
