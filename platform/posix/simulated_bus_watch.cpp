#include "folder_watch.h"

#include "unique_fd.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform::simbus {
namespace {

using posix::UniqueFd;

constexpr int kPollIntervalMs = 200;
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM;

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

// inotify where it can, a beat where it cannot; an eventfd for the wake.
class InotifyWatch final : public FolderWatch {
public:
    InotifyWatch(const std::string& folder, bool polling) : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (!polling) {
            UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
            if (inotify.valid() && ::inotify_add_watch(inotify.get(), folder.c_str(), kWatchMask) >= 0) {
                inotify_ = std::move(inotify);
            }
        }
    }

    bool wait() override
    {
        pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {inotify_.get(), POLLIN, 0}};
        // Without an eventfd only a time-out brings the watcher back to look at `stopping`.
        const bool waitForEvents = inotify_.valid() && wake_.valid();
        const int ready = ::poll(fds, 2, waitForEvents ? -1 : kPollIntervalMs);
        if ((ready < 0 && errno != EINTR) || fds[0].revents != 0) {
            return false;
        }
        if (fds[1].revents != 0 && !drainEvents(inotify_.get())) {
            inotify_.reset(); // the watch is gone: poll from now on
        }
        return true;
    }

    void wake() override
    {
        if (wake_.valid()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
        }
    }

private:
    UniqueFd wake_;
    UniqueFd inotify_; // invalid while polling
};

} // namespace

std::unique_ptr<FolderWatch> watchFolder(const std::string& folder, bool polling)
{
    return std::make_unique<InotifyWatch>(folder, polling);
}

} // namespace platform::simbus
