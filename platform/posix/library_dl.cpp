/*
 * Loads shared libraries at run time, finds their symbols by name and unloads them through the dl
 * functions.
 */
#include "platform/library.h"

#include <dlfcn.h>

namespace platform {

Result<LibraryHandle> loadLibrary(const std::string& pathOrName)
{
    // RTLD_LOCAL: the library's symbols stay its own, as a DLL's do.
    void* handle = ::dlopen(pathOrName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror clears its message once read, so one call serves both test and text.
        const char* reason = ::dlerror();
        return Result<LibraryHandle>::failure(reason != nullptr ? reason : "cannot load " + pathOrName);
    }
    return LibraryHandle{handle};
}

void* findExport(LibraryHandle library, const std::string& name)
{
    // With glibc, dlsym takes null as RTLD_DEFAULT and would search the whole program's symbols.
    if (library.value == nullptr) {
        return nullptr;
    }
    return ::dlsym(library.value, name.c_str());
}

bool freeLibrary(LibraryHandle library)
{
    return library.value != nullptr && ::dlclose(library.value) == 0;
}

} // namespace platform
