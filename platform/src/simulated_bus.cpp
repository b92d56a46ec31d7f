#include "platform/device_backend.h"
#include "platform/messages.h"

#include "backend_watch.h"
#include "folder_watch.h"
#include "simulated_bus_folder.h"
#include "socket_connection.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform {
namespace {

using namespace simbus;

// Shared by the bus and its watcher thread, so that a watcher given up by stop() can still end
// on its own without touching a destroyed bus.
struct WatchState {
    std::string folder;
    std::unique_ptr<FolderWatch> changes;
    std::atomic<bool> stopping{false};
    std::atomic<bool> finished{false};
    detail::UnitPorts known; // the watcher's own, once started
};

void watch(const std::shared_ptr<WatchState>& state)
{
    while (!state->stopping && state->changes->wait() && !state->stopping) {
        detail::announceBusChanges(state->known, scanBusFolder(state->folder), state->stopping);
    }
    state->finished = true;
}

class SimulatedBus final : public DeviceBackend {
public:
    explicit SimulatedBus(SimulatedBusOptions options) : options_(std::move(options)) {}
    ~SimulatedBus() override { stop(); }

    std::vector<std::string> interfaces(const Guid& interfaceClass) override
    {
        std::vector<std::string> paths;
        // The unit's class is the only one with units on this bus.
        if (interfaceClass == kUnitInterfaceClass) {
            for (const auto& [name, port] : scanBusFolder(options_.folder)) {
                paths.push_back(unitInterfacePath(name));
            }
        }
        return paths;
    }

    std::unique_ptr<DeviceConnection> open(const std::string& path) override
    {
        const auto name = unitNameFromPath(path);
        const auto port = name ? readUnitPort(options_.folder, *name) : std::nullopt;
        return port ? connectSimulatedUnit(*port, std::chrono::milliseconds(options_.replyDeadlineMs)) : nullptr;
    }

    void start() override
    {
        std::lock_guard lock(lifecycle_);
        if (state_) {
            return;
        }
        ensureBusFolder(options_.folder);
        auto state = std::make_shared<WatchState>();
        state->folder = options_.folder;
        // Watch first, then take stock: a unit that appears in between is known, not lost.
        state->changes = watchFolder(options_.folder, options_.polling);
        state->known = scanBusFolder(options_.folder);
        watcher_ = std::thread(watch, state);
        state_ = std::move(state);
    }

    void stop() override
    {
        std::shared_ptr<WatchState> state;
        std::thread watcher;
        {
            std::lock_guard lock(lifecycle_);
            state = std::move(state_);
            watcher = std::move(watcher_);
        }
        if (!state) {
            return;
        }
        state->stopping = true;
        state->changes->wake();
        detail::retireWatcher(watcher, state->finished);
    }

private:
    SimulatedBusOptions options_;
    std::mutex lifecycle_;
    std::shared_ptr<WatchState> state_;
    std::thread watcher_;
};

} // namespace

std::shared_ptr<DeviceBackend> makeSimulatedBus(SimulatedBusOptions options)
{
    return std::make_shared<SimulatedBus>(std::move(options));
}

} // namespace platform
