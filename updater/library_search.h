#pragma once

// Where the program finds the bridge library and how it loads it; tethra-cli finds it the same
// way.

#include "platform/library.h"

#include <string>

namespace updater::tethra {

// "libtethra.so", or "tethra.dll" on Windows.
extern const char* const kLibraryFile;

// The program's folder first, then the library folder of the installation it belongs to, then
// the system's search path; on Windows the program's folder only. The failure names every
// attempt.
platform::Result<platform::LibraryHandle> LoadLibraryFrom(const std::string& folder, const std::string& fileName);

} // namespace updater::tethra
