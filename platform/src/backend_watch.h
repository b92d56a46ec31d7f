#pragma once

// What the backends' watcher threads share: telling the windows what changed on a bus, and
// ending a watcher that may be in the middle of telling.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

namespace platform::detail {

// Simulated units by name, with the port each one's file names.
using UnitPorts = std::map<std::string, std::uint16_t>;

// Announces the removals, then the arrivals, that turn `known` into `present`, and keeps
// `known` in step; a unit whose file now names another port is a new unit at the same path,
// the old one left. Stops early when `stopping` is set.
void announceBusChanges(UnitPorts& known, const UnitPorts& present, const std::atomic<bool>& stopping);

// Ends a watcher whose stop was asked for. It may be blocked announcing to a window of this
// very thread, so this thread's queue is served until it ends; one that does not end within a
// bound is let go and ends after its send.
void retireWatcher(std::thread& watcher, const std::atomic<bool>& finished);

} // namespace platform::detail
