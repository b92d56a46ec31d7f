#include "windows_version.h"

namespace tethra {

namespace {

constexpr std::uint32_t kWin32s = 0;
constexpr std::uint32_t kWindows9x = 1;
constexpr std::uint32_t kWindowsNt = 2;

} // namespace

std::int32_t ClassifyWindowsVersion(const VersionQuery& query)
{
    platform::OsVersionRecord record{};
    record.size = platform::kOsVersionExtendedSize;
    if (!query(record)) {
        record = {};
        record.size = platform::kOsVersionBasicSize;
        if (!query(record))
            return 0;
    }
    const std::uint32_t major = record.majorVersion;
    const std::uint32_t minor = record.minorVersion;
    switch (record.platformId) {
    case kWin32s: return 4096;
    case kWindows9x:
        if (major == 4 && minor == 0)
            return 4097;
        if (major == 4 && minor == 10)
            return 4098;
        if (major == 4 && minor == 90)
            return 4099;
        break;
    case kWindowsNt:
        if (major <= 4)
            return 4100;
        if (major == 5 && minor == 0)
            return 4101;
        if (major == 5 && minor == 1)
            return 4102;
        // Anything newer than XP only has to count as "Windows 2000 or later".
        return 4102;
    default: break;
    }
    // An unlisted 9x-family or unknown platform: treat it as older than Windows 2000.
    return 4096;
}

} // namespace tethra
