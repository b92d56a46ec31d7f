#pragma once

// How the simulated bus's watcher learns that its folder may have changed, and how the bus
// wakes it to end; each platform has its own.

#include <memory>
#include <string>

namespace platform::simbus {

class FolderWatch {
public:
    virtual ~FolderWatch() = default;

    // Blocks until the folder may have changed or wake() was called; false when the watcher
    // is to end.
    virtual bool wait() = 0;
    // Ends the wait in progress, or the next one, soon. Called from another thread.
    virtual void wake() = 0;
};

// `polling`: look at the folder on a beat even where the system could report its changes.
std::unique_ptr<FolderWatch> watchFolder(const std::string& folder, bool polling);

} // namespace platform::simbus
