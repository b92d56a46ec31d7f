#pragma once

// Start-up: one copy of the program at a time.

#include <string>
#include <vector>

namespace updater {

// True when another process of the program runs: more than one of the executable file names
// given, upper-cased, contains the program's name.
bool AnotherCopyRunning(const std::vector<std::string>& processNames);
// The same over the processes running now.
bool AnotherCopyRunning();

} // namespace updater
