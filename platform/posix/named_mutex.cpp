#include "platform/named_mutex.h"

#include "unique_fd.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

// A name bound in the abstract socket namespace exists exactly as long as a socket bound to it
// is open, and the kernel closes that socket when its process dies, however it dies. The
// namespace is shared by all users, so the user id keeps one user's names from another's.
std::string socketName(const std::string& name)
{
    const char* scope = std::getenv("HALVORAN_MUTEX_SCOPE");
    std::string full = "halvoran-mutex-" + std::to_string(::getuid()) + "/"
                       + (scope ? scope : "") + name;
    constexpr std::size_t kMaxName = sizeof(sockaddr_un::sun_path) - 1;
    if (full.size() <= kMaxName) {
        return full;
    }
    // Too long for an address: keep a readable head and make the rest a hash of the whole.
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (const unsigned char c : full) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    char tail[18];
    std::snprintf(tail, sizeof tail, "#%016llx", static_cast<unsigned long long>(hash));
    return full.substr(0, kMaxName - (sizeof tail - 1)) + tail;
}

using Socket = posix::UniqueFd;

enum class BindResult { Bound, Taken, Failed };

BindResult bindName(const std::string& name, Socket& bound)
{
    Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        return BindResult::Failed;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path[0] stays 0: that leading zero is what makes the name abstract.
    name.copy(address.sun_path + 1, name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        bound = std::move(socket);
        return BindResult::Bound;
    }
    return errno == EADDRINUSE ? BindResult::Taken : BindResult::Failed;
}

struct Held {
    Socket socket;
    int handles = 0;
};

struct Table {
    std::mutex mutex;
    std::map<std::string, Held> held;              // names this process holds
    std::map<MutexHandle, std::string> handles;    // empty name: a handle that holds nothing
    MutexHandle lastHandle = kNoMutex;
};

// Leaked on purpose: handles may be closed from static destructors of other modules.
Table& table()
{
    static Table* instance = new Table;
    return *instance;
}

MutexHandle newHandle(Table& t, std::string name)
{
    do {
        t.lastHandle = t.lastHandle == INT32_MAX ? 1 : t.lastHandle + 1;
    } while (t.lastHandle <= 0 || t.handles.contains(t.lastHandle));
    t.handles.emplace(t.lastHandle, std::move(name));
    return t.lastHandle;
}

} // namespace

NamedMutex createNamedMutex(const std::string& name)
{
    const std::string key = socketName(name);
    auto& t = table();
    std::lock_guard lock(t.mutex);

    if (const auto it = t.held.find(key); it != t.held.end()) {
        ++it->second.handles;
        return {newHandle(t, key), true};
    }
    Socket socket;
    switch (bindName(key, socket)) {
    case BindResult::Bound:
        t.held.emplace(key, Held{std::move(socket), 1});
        return {newHandle(t, key), false};
    case BindResult::Taken:
        // Another process holds it: the caller only needs to learn that, so this handle keeps
        // nothing alive.
        return {newHandle(t, {}), true};
    case BindResult::Failed:
        break;
    }
    return {};
}

bool closeNamedMutex(MutexHandle handle)
{
    auto& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.handles.find(handle);
    if (it == t.handles.end()) {
        return false;
    }
    if (!it->second.empty()) {
        const auto held = t.held.find(it->second);
        if (held != t.held.end() && --held->second.handles == 0) {
            t.held.erase(held);
        }
    }
    t.handles.erase(it);
    return true;
}

} // namespace platform
