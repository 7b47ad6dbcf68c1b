// The stream that the library's report lines go to (training progress,
// parameter and connection reports, the fixed-point input warning).
#pragma once

#include <cstdio>

namespace pelk {

// Standard output until the caller chooses another (pelk_set_message_stream);
// NULL when the caller wants none of these lines.
FILE *message_stream();

}  // namespace pelk
