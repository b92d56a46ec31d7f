/*
 * Creates or opens a system-wide mutex by name, reports whether it was there before, and closes
 * the handle again.
 */
#include "platform/named_mutex.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>

namespace platform {
namespace {

// Kernel handles fit in 32 bits, so the interface's width holds them.
MutexHandle toMutexHandle(HANDLE handle)
{
    return static_cast<MutexHandle>(reinterpret_cast<std::intptr_t>(handle));
}

HANDLE toHandle(MutexHandle handle)
{
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle));
}

} // namespace

NamedMutex createNamedMutex(const std::string& name)
{
    const char* scope = std::getenv("HALVORAN_MUTEX_SCOPE");
    // With the variable unset the name is used as it stands; with "Local\" the name "a" becomes
    // "Local\a".
    const std::string full = (scope ? scope : "") + name;
    HANDLE handle = CreateMutexA(nullptr, FALSE, full.c_str());
    if (handle == nullptr) {
        return {};
    }
    // An existing mutex still yields a valid handle; only the last error tells, so no other call
    // may come between.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    return {toMutexHandle(handle), existed};
}

bool closeNamedMutex(MutexHandle handle)
{
    return handle != kNoMutex && CloseHandle(toHandle(handle)) != 0;
}

} // namespace platform
