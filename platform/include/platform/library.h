#pragma once

// Loading a shared library while the program runs and finding its exports by name, in place of
// LoadLibrary and GetProcAddress.

#include "platform/result.h"

#include <string>

namespace platform {

struct LibraryHandle {
    void* value = nullptr;
};

// A path with a separator is loaded from there; a bare file name goes through the system's
// search path. Every symbol is resolved at load, so a broken library fails here, not later.
Result<LibraryHandle> loadLibrary(const std::string& pathOrName);

// The export's address, or null when the library has no export of that name.
void* findExport(LibraryHandle library, const std::string& name);

bool freeLibrary(LibraryHandle library);

} // namespace platform
