#pragma once

// Start-up: one copy of the program at a time, for each user.

#include "platform/process.h"

#include <string_view>
#include <vector>

namespace updater {

// What an executable's upper-cased file name contains when it is the program's.
#ifdef _WIN32
inline constexpr std::string_view kProgramFileName = "HALVORANUPDATER.EXE";
#else
// Executables here carry no extension.
inline constexpr std::string_view kProgramFileName = "HALVORANUPDATER";
#endif

// True when another process of the program runs for this user: more than one of the user's own
// processes has an upper-cased file name that contains `programFileName`. Other users' copies
// are theirs to run.
bool AnotherCopyRunning(const std::vector<platform::RunningProcess>& processes,
                        std::string_view programFileName = kProgramFileName);
// The same over the processes running now.
bool AnotherCopyRunning();

} // namespace updater
