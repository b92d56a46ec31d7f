/*
 * Loads, searches and frees dynamic libraries through a handle that carries the HMODULE as a plain
 * pointer; lookup and release both refuse a null one.
 */
#include "platform/library.h"

#include "last_error.h"
#include "utf16.h"

#include <windows.h>

namespace platform {

Result<LibraryHandle> loadLibrary(const std::string& pathOrName)
{
    HMODULE module = LoadLibraryW(win32::toUtf16(pathOrName).c_str());
    if (module == nullptr) {
        return Result<LibraryHandle>::failure(win32::systemError(GetLastError(), "cannot load " + pathOrName));
    }
    return LibraryHandle{reinterpret_cast<void*>(module)};
}

void* findExport(LibraryHandle library, const std::string& name)
{
    if (library.value == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library.value), name.c_str()));
}

bool freeLibrary(LibraryHandle library)
{
    // Windows counts the loads of a module, so it stays mapped until every successful load has
    // been matched by a free.
    return library.value != nullptr && FreeLibrary(static_cast<HMODULE>(library.value)) != 0;
}

} // namespace platform
