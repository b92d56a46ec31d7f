/*
 * Runs ClassifyWindowsVersion against a table of made-up version answers and once against the
 * running system. Each case hands in a query that notes the record size it was asked for and fills
 * in the version numbers only if that size is meant to work, so the result and the order of
 * attempts can both be checked.
 */
#include "windows_version.h"

#include <gtest/gtest.h>

namespace {

// The two flags say whether a query with the 156-byte or the 148-byte record succeeds; when both
// fail, 0 is expected.
struct VersionCase {
    const char* system;
    bool extendedWorks, basicWorks;
    std::uint32_t platformId, major, minor;
    std::int32_t expected;
};

TEST(ClassifyWindowsVersion, Table)
{
    const VersionCase cases[] = {
        {"query fails", false, false, 2, 5, 1, 0},
        {"Win32s", true, true, 0, 3, 11, 4096},
        {"Windows 95", true, true, 1, 4, 0, 4097},
        {"Windows 98", true, true, 1, 4, 10, 4098},
        {"Windows Me", true, true, 1, 4, 90, 4099},
        {"Windows NT 3.51", true, true, 2, 3, 51, 4100},
        {"Windows NT 4.0", true, true, 2, 4, 0, 4100},
        {"Windows 2000", true, true, 2, 5, 0, 4101},
        {"Windows XP", true, true, 2, 5, 1, 4102},
        {"Windows 95 without the extended record", false, true, 1, 4, 0, 4097},
        {"Windows 10 counts as 2000 or later", true, true, 2, 10, 0, 4102},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        std::vector<std::uint32_t> sizesAsked;
        const auto query = [&](platform::OsVersionRecord& record) {
            sizesAsked.push_back(record.size);
            const bool works = record.size == platform::kOsVersionExtendedSize ? c.extendedWorks : c.basicWorks;
            if (works) {
                record.platformId = c.platformId;
                record.majorVersion = c.major;
                record.minorVersion = c.minor;
            }
            return works;
        };
        EXPECT_EQ(tethra::ClassifyWindowsVersion(query), c.expected);
        ASSERT_FALSE(sizesAsked.empty());
        EXPECT_EQ(sizesAsked.front(), platform::kOsVersionExtendedSize) << "the extended record is asked first";
        if (!c.extendedWorks) {
            // This holds for the case where both sizes fail too: two attempts and no third.
            EXPECT_EQ(sizesAsked, (std::vector<std::uint32_t>{156, 148}));
        }
    }
}

TEST(ClassifyWindowsVersion, ThisSystemIsNotOld)
{
    EXPECT_EQ(tethra::ClassifyWindowsVersion(), 4102);
}

} // namespace
