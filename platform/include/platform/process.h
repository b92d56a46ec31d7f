#pragma once

// The running program and its neighbours: where the program's file lies, and what the running
// processes are called, in place of the module path and the Toolhelp snapshot.

#include "platform/result.h"

#include <string>
#include <vector>

namespace platform {

// The folder that holds the running executable, without a trailing separator; empty when the
// system cannot tell.
std::string programFolder();

struct RunningProcess {
    std::string name; // the executable file name, without its folder
    // Run by the user this process runs as. A process whose owner the system will not show is
    // taken for the user's when it runs in the user's own session (Windows).
    bool ownUser = false;
};

// Every running process that can be seen. A process whose name cannot be read is left out; the
// reason is given only when no list at all could be taken.
Result<std::vector<RunningProcess>> runningProcesses();

} // namespace platform
