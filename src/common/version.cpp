// The version of the library as built, for callers that need to know which one
// they were linked against at run time (the header's macros tell only the one
// they were compiled against).
#include "pelk.h"

const char *pelk_get_version(void) { return PELK_VERSION_STRING; }
uint32_t pelk_get_version_number(void) { return PELK_VERSION_NUMBER; }
