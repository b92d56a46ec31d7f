#include "platform/version.h"

#include <windows.h>

#include <cstddef>
#include <cstring>

namespace platform {

static_assert(sizeof(OsVersionRecord) == sizeof(OSVERSIONINFOEXA));
static_assert(sizeof(OSVERSIONINFOA) == kOsVersionBasicSize);
static_assert(offsetof(OsVersionRecord, platformId) == offsetof(OSVERSIONINFOEXA, dwPlatformId));
static_assert(offsetof(OsVersionRecord, productType) == offsetof(OSVERSIONINFOEXA, wProductType));

bool queryOsVersion(OsVersionRecord& record)
{
    if (record.size != kOsVersionBasicSize && record.size != kOsVersionExtendedSize) {
        return false;
    }
    // The record is laid out as the system's own; the size field tells it which form to fill.
    OSVERSIONINFOEXA info{};
    info.dwOSVersionInfoSize = record.size;
    if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info))) {
        return false;
    }
    std::memcpy(static_cast<void*>(&record), &info, record.size);
    return true;
}

} // namespace platform
