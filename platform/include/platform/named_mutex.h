#pragma once

// Named mutexes visible to every process of the user and to no other user's: no other user can
// hold a name of the user's, nor make it look held. A mutex exists while some handle to it is
// open; it is gone when its last holder closes it or ends.

#include <cstdint>
#include <string>

namespace platform {

using MutexHandle = std::int32_t;
constexpr MutexHandle kNoMutex = -1;

struct NamedMutex {
    MutexHandle handle = kNoMutex;
    bool alreadyExisted = false;
};

// HALVORAN_MUTEX_SCOPE, when set, is put before every name, so that test processes running
// side by side keep apart. A failure (no place of the user's own to keep the mutex in) gives
// kNoMutex, and the name is not taken to exist.
NamedMutex createNamedMutex(const std::string& name);

bool closeNamedMutex(MutexHandle handle);

} // namespace platform
