/*
 * Sends the windows the difference between the units already announced and those now present, and
 * waits, within a bound, for the thread doing so to end.
 */
#include "backend_watch.h"

#include "platform/device_backend.h"
#include "platform/messages.h"

#include "simulated_bus_folder.h"

namespace platform::detail {
namespace {

constexpr std::uint32_t kStopBoundMs = 5000;

} // namespace

void announceBusChanges(UnitPorts& known, const UnitPorts& present, const std::atomic<bool>& stopping)
{
    for (auto it = known.begin(); it != known.end() && !stopping;) {
        const auto now = present.find(it->first);
        if (now != present.end() && now->second == it->second) {
            ++it;
            continue;
        }
        // Built before the erase, which destroys the name it is made from.
        const std::string path = simbus::unitInterfacePath(it->first);
        it = known.erase(it);
        announceRemoval(kUnitInterfaceClass, path);
    }
    for (const auto& [name, port] : present) {
        if (stopping) {
            return;
        }
        // A unit whose port went from 5000 to 5001 was erased above, so it is inserted and
        // announced again here.
        if (known.emplace(name, port).second) {
            announceArrival(kUnitInterfaceClass, simbus::unitInterfacePath(name));
        }
    }
}

void retireWatcher(std::thread& watcher, const std::atomic<bool>& finished)
{
    dispatchUntil([&finished] { return finished.load(); }, kStopBoundMs);
    if (finished) {
        watcher.join();
    } else {
        watcher.detach();
    }
}

} // namespace platform::detail
