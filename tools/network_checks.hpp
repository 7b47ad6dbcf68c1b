// Networks this tool cannot evaluate: an activation function the forward
// pass of this configuration does not compute (or a number that names none)
// would give outputs of zeros that look like results.
#pragma once

#include "pelk.hpp"

namespace tool {

// False, after one line naming the file and the function, when the hidden or
// the output activation of net cannot be run by this tool.
bool activations_run_here(const pelk::network &net, const char *path);

// False, after one line with the library's reason, when a run of net since it
// was loaded recorded an error (its outputs are then not results).
bool runs_succeeded(const pelk::network &net, const char *path);

}  // namespace tool
