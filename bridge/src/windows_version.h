#pragma once

#include "platform/version.h"

#include <cstdint>
#include <functional>

namespace tethra {

using VersionQuery = std::function<bool(platform::OsVersionRecord&)>;

// 0 when the query fails, 4096 Win32s ... 4102 Windows XP; other versions are not classified
// beyond "Windows 2000 or later" (4101 or above) against "older".
std::int32_t ClassifyWindowsVersion(const VersionQuery& query = platform::queryOsVersion);

constexpr std::int32_t kWindows2000Class = 4101;

} // namespace tethra
