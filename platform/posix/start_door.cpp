/*
 * Lets a second start of the program reach the copy already running, over a Unix socket in the
 * user's lock folder. openStartDoor() takes a named mutex, clears a leftover socket file, binds,
 * listens and starts a thread; knockOnStartDoor() merely connects to the same path. The connection
 * itself is the message: no byte is read, and the thread calls back if the peer runs under the
 * same user. The Listener owns all of this, and its destructor undoes it, whether the door is
 * closed or its opening failed halfway.
 */
#include "platform/start_door.h"

#include "platform/details.h"
#include "platform/named_mutex.h"
#include "lock_folder.h"
#include "unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <system_error>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

constexpr const char* kDoorName = "updater.door";
// Held while a door is open: a socket file found by the holder is one a crashed copy left.
constexpr const char* kDoorMutex = "HalvoranUpdaterDoor";

std::optional<sockaddr_un> doorAddress(std::string& why)
{
    const auto folder = posix::lockFolder();
    if (!folder) {
        why = "there is no folder of the user's own for it";
        return std::nullopt;
    }
    const std::string path = *folder + "/" + kDoorName;
    sockaddr_un address{};
    // The terminating zero must fit too, hence >=: with a sun_path of 108 bytes, a path of 107
    // passes and one of 108 is refused.
    if (path.size() >= sizeof address.sun_path) {
        why = "its path " + path + " is too long for a socket";
        return std::nullopt;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

const sockaddr* asSocketAddress(const sockaddr_un& address)
{
    return reinterpret_cast<const sockaddr*>(&address);
}

std::string errorText(int error)
{
    return std::strerror(error);
}

} // namespace

struct StartDoor::Listener {
    std::string path;
    // Device and inode of the socket file as bound. They stay zero until then, so a refused
    // opening does not take another copy's file for its own and remove it.
    struct stat file {};
    MutexHandle held = kNoMutex;
    posix::UniqueFd socket;
    posix::UniqueFd wakeRead;
    posix::UniqueFd wakeWrite;
    std::function<void()> knocked;
    std::thread thread;

    void listen() const
    {
        const uid_t own = ::geteuid();
        for (;;) {
            pollfd waits[2] = {{socket.get(), POLLIN, 0}, {wakeRead.get(), POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                reportDetail("the door for a second start closed: " + errorText(errno));
                return;
            }
            // Looked at before the socket, so that closing wins over knocks still in the queue.
            if (waits[1].revents != 0) {
                return;
            }
            const posix::UniqueFd peer(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!peer.valid()) {
                // The knocker may be gone between poll() and accept4(); the non-blocking socket
                // then returns here instead of holding the thread where the wake pipe cannot reach
                // it.
                if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                reportDetail("the door for a second start closed: " + errorText(errno));
                return;
            }
            ucred credentials{};
            socklen_t length = sizeof credentials;
            if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
                credentials.uid == own && knocked) {
                // Runs on the listening thread, so the callback must not close this door: the
                // destructor would join the very thread it is running on.
                knocked();
            }
        }
    }

    ~Listener()
    {
        // An opening refused before its last step has no thread, and perhaps no pipe either.
        if (thread.joinable()) {
            const char wake = 0;
            while (::write(wakeWrite.get(), &wake, 1) < 0 && errno == EINTR) {}
            thread.join();
        }
        // Only the file this door made: a later copy's is its own.
        struct stat there {};
        if (::lstat(path.c_str(), &there) == 0 && there.st_dev == file.st_dev && there.st_ino == file.st_ino) {
            ::unlink(path.c_str());
        }
        // The mutex goes last: whoever takes it next finds this copy's file and socket already
        // gone.
        socket.reset();
        if (held != kNoMutex) {
            closeNamedMutex(held);
        }
    }
};

StartDoor::StartDoor(std::unique_ptr<Listener> listener) : listener_(std::move(listener))
{
}
// Defaulted here, where Listener is complete, because unique_ptr needs the whole type to delete
// it.
StartDoor::~StartDoor() = default;
StartDoor::StartDoor(StartDoor&& other) noexcept = default;
StartDoor& StartDoor::operator=(StartDoor&& other) noexcept = default;

void StartDoor::close()
{
    listener_.reset();
}

StartDoor openStartDoor(std::function<void()> knocked)
{
    // Reports the reason and returns a door without a listener; what was set up so far is undone
    // as `listener` goes out of scope.
    const auto refuse = [](const std::string& why) {
        reportDetail("a second start cannot show this window: " + why);
        return StartDoor();
    };
    std::string why;
    const auto address = doorAddress(why);
    if (!address) {
        return refuse(why);
    }
    auto listener = std::make_unique<StartDoor::Listener>();
    listener->path = address->sun_path;
    listener->knocked = std::move(knocked);
    const NamedMutex mutex = createNamedMutex(kDoorMutex);
    if (mutex.handle == kNoMutex) {
        return refuse("there is no lock of the user's own for its door");
    }
    // Stored before the check below, so that the handle is closed even when another copy holds the
    // door.
    listener->held = mutex.handle;
    if (mutex.alreadyExisted) {
        return refuse("another copy keeps the door");
    }
    struct stat there {};
    // lstat() judges a symbolic link itself, not its target. Anything but a socket is left in
    // place and the door stays shut.
    if (::lstat(listener->path.c_str(), &there) == 0) {
        if (!S_ISSOCK(there.st_mode) || ::unlink(listener->path.c_str()) != 0) {
            return refuse(listener->path + " is in the way");
        }
    }
    listener->socket.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    int wake[2] = {-1, -1};
    if (!listener->socket.valid() || ::pipe2(wake, O_CLOEXEC) != 0) {
        return refuse(errorText(errno));
    }
    listener->wakeRead.reset(wake[0]);
    listener->wakeWrite.reset(wake[1]);
    // The folder is the user's alone; the mode keeps the door so where the folder is not.
    const mode_t mask = ::umask(077);
    // The umask holds for the whole process, so it is put back right after bind(). Under 077 a
    // socket file of mode 0777 is made as 0700.
    const int bound = ::bind(listener->socket.get(), asSocketAddress(*address), sizeof *address);
    const int bindError = errno;
    ::umask(mask);
    if (bound != 0) {
        return refuse(listener->path + ": " + errorText(bindError));
    }
    if (::lstat(listener->path.c_str(), &listener->file) != 0 || ::listen(listener->socket.get(), 8) != 0) {
        return refuse(listener->path + ": " + errorText(errno));
    }
    // The Listener stays at this address when its unique_ptr moves into the StartDoor, and its
    // destructor joins the thread before the memory goes.
    StartDoor::Listener* const running = listener.get();
    try {
        listener->thread = std::thread([running] { running->listen(); });
    } catch (const std::system_error& error) {
        return refuse(error.what());
    }
    return StartDoor(std::move(listener));
}

bool knockOnStartDoor()
{
    std::string why;
    const auto address = doorAddress(why);
    if (!address) {
        return false;
    }
    const posix::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) {
        return false;
    }
    if (::connect(socket.get(), asSocketAddress(*address), sizeof *address) == 0) {
        return true;
    }
    // A full queue: the door is there and knocks are waiting already.
    return errno == EAGAIN;
}

} // namespace platform
