// The version macros agree with one another and with the library linked
// (CMake reads its project version from PELK_VERSION_STRING).
#include <string>

#include "support/test_support.hpp"

TEST(Version, MacrosAndLinkedLibraryAgree) {
    const std::string parts = std::to_string(PELK_VERSION_MAJOR) + "." + std::to_string(PELK_VERSION_MINOR) + "." +
                              std::to_string(PELK_VERSION_PATCH);
    EXPECT_EQ(parts, PELK_VERSION_STRING);
    EXPECT_EQ(PELK_VERSION_NUMBER, PELK_VERSION_MAJOR * 10000 + PELK_VERSION_MINOR * 100 + PELK_VERSION_PATCH);
    EXPECT_STREQ(pelk_get_version(), PELK_VERSION_STRING);
    EXPECT_EQ(pelk_get_version_number(), static_cast<uint32_t>(PELK_VERSION_NUMBER));
}
