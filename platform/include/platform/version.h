#pragma once

#include <cstdint>

namespace platform {

// The Windows version record; size says which form the caller wants: 148 for the basic one,
// 156 for the extended one.
struct OsVersionRecord {
    std::uint32_t size;
    std::uint32_t majorVersion;
    std::uint32_t minorVersion;
    std::uint32_t buildNumber;
    std::uint32_t platformId;
    char servicePack[128];
    std::uint16_t servicePackMajor;
    std::uint16_t servicePackMinor;
    std::uint16_t suiteMask;
    std::uint8_t productType;
    std::uint8_t reserved;
};
static_assert(sizeof(OsVersionRecord) == 156);

constexpr std::uint32_t kOsVersionBasicSize = 148;
constexpr std::uint32_t kOsVersionExtendedSize = 156;

// Fills the record up to its size field; false for any other size. On a system that is not
// Windows the answer is Windows XP (NT platform, 5.1).
bool queryOsVersion(OsVersionRecord& record);

} // namespace platform
