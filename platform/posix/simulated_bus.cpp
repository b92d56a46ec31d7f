#include "platform/device_backend.h"
#include "platform/messages.h"

#include "backend_watch.h"
#include "simulated_bus_folder.h"
#include "simulated_connection.h"
#include "unique_fd.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform {
namespace {

using posix::UniqueFd;

constexpr int kPollIntervalMs = 200;
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM;

// Shared by the bus and its watcher thread, so that a watcher given up by stop() can still end
// on its own without touching a destroyed bus.
struct WatchState {
    std::string folder;
    UniqueFd wake;    // eventfd: stop() asks the watcher to end
    UniqueFd inotify; // invalid while polling
    std::atomic<bool> stopping{false};
    std::atomic<bool> finished{false};
    detail::UnitPorts known; // the watcher's own, once started
};

// Reads every queued event; false when the watch itself is gone (folder deleted or moved).
bool drainEvents(int fd)
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 && errno == EAGAIN;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & (IN_IGNORED | IN_UNMOUNT)) {
                return false;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void watch(const std::shared_ptr<WatchState>& state)
{
    while (!state->stopping) {
        pollfd fds[2] = {{state->wake.get(), POLLIN, 0}, {state->inotify.get(), POLLIN, 0}};
        // Without an eventfd only a time-out brings the watcher back to look at `stopping`.
        const bool waitForEvents = state->inotify.valid() && state->wake.valid();
        const int ready = ::poll(fds, 2, waitForEvents ? -1 : kPollIntervalMs);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (fds[0].revents != 0 || state->stopping) {
            break;
        }
        if (fds[1].revents != 0 && !drainEvents(state->inotify.get())) {
            state->inotify.reset(); // the watch is gone: poll from now on
        }
        detail::announceBusChanges(state->known, posix::scanBusFolder(state->folder), state->stopping);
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
        if (interfaceClass == posix::kSimulatedUnitClass) {
            for (const auto& [name, port] : posix::scanBusFolder(options_.folder)) {
                paths.push_back(posix::unitInterfacePath(name));
            }
        }
        return paths;
    }

    std::unique_ptr<DeviceConnection> open(const std::string& path) override
    {
        const auto name = posix::unitNameFromPath(path);
        const auto port = name ? posix::readUnitPort(options_.folder, *name) : std::nullopt;
        return port ? posix::connectSimulatedUnit(*port, std::chrono::milliseconds(options_.replyDeadlineMs)) : nullptr;
    }

    void start() override
    {
        std::lock_guard lock(lifecycle_);
        if (state_) {
            return;
        }
        posix::ensureBusFolder(options_.folder);
        auto state = std::make_shared<WatchState>();
        state->folder = options_.folder;
        state->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!options_.polling) {
            UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
            if (inotify.valid() && ::inotify_add_watch(inotify.get(), options_.folder.c_str(), kWatchMask) >= 0) {
                state->inotify = std::move(inotify);
            }
        }
        // Watch first, then take stock: a unit that appears in between is known, not lost.
        state->known = posix::scanBusFolder(options_.folder);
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
        if (state->wake.valid()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(state->wake.get(), &one, sizeof one);
        }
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
