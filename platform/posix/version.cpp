#include "platform/version.h"

#include <cstddef>
#include <cstring>

namespace platform {
namespace {

// No Windows here, so the library sees the oldest system it supports and keeps its
// old-system flag clear.
constexpr std::uint32_t kNtPlatform = 2;
constexpr std::uint8_t kWorkstation = 1;
constexpr char kServicePack[] = "Service Pack 3";

static_assert(offsetof(OsVersionRecord, servicePackMajor) == kOsVersionBasicSize);

} // namespace

bool queryOsVersion(OsVersionRecord& record)
{
    if (record.size != kOsVersionBasicSize && record.size != kOsVersionExtendedSize) {
        return false;
    }
    record.majorVersion = 5;
    record.minorVersion = 1;
    record.buildNumber = 2600;
    record.platformId = kNtPlatform;
    std::memset(record.servicePack, 0, sizeof record.servicePack);
    std::memcpy(record.servicePack, kServicePack, sizeof kServicePack);
    if (record.size == kOsVersionExtendedSize) {
        record.servicePackMajor = 3;
        record.servicePackMinor = 0;
        record.suiteMask = 0;
        record.productType = kWorkstation;
        record.reserved = 0;
    }
    return true;
}

} // namespace platform
