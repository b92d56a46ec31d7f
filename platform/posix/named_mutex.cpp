#include "platform/named_mutex.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "home_folder.h"
#include "lock_folder.h"
#include "unique_fd.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {
namespace {

// A named mutex is a lock on a file in a folder of the user's alone: no other user can open the
// file, so none can hold or take the name, and the kernel lets the lock go when its holder closes
// it or dies, however it dies.

// A relative value is to be ignored, as the XDG rules say.
bool isAbsolute(const std::string& path)
{
    return !path.empty() && path.front() == '/';
}

} // namespace

// Each candidate is judged as the working folder is: the user's, no one else may write in it,
// and no other user can change the way to it.
std::optional<std::string> posix::lockFolder()
{
    std::vector<std::string> candidates;
    if (const std::string runtime = environmentVariable("XDG_RUNTIME_DIR");
        isAbsolute(runtime) && WorkingFolder(runtime)) {
        candidates.push_back(runtime + "/halvoran");
    }
    std::string cache = environmentVariable("XDG_CACHE_HOME");
    if (!isAbsolute(cache)) {
        const std::string home = posix::homeFolder();
        cache = isAbsolute(home) ? home + "/.cache" : "";
    }
    if (!cache.empty()) {
        candidates.push_back(cache + "/halvoran/locks");
    }
    for (const std::string& candidate : candidates) {
        std::string folder = privateFolderFor(candidate);
        if (WorkingFolder(folder)) {
            return folder;
        }
    }
    return std::nullopt;
}

namespace {

// The file name for a mutex name: plain characters as they are, the others as %XX, and a name
// too long for a file cut to a readable head and a hash of the whole.
std::string fileNameFor(const std::string& name)
{
    std::string file;
    for (const char character : name) {
        const auto c = static_cast<unsigned char>(character); // escaped as its byte's value
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.') {
            file += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            file += escaped;
        }
    }
    constexpr std::size_t kMaxName = 200;
    if (file.size() > kMaxName) {
        std::uint64_t hash = 14695981039346656037ull; // FNV-1a
        for (const char c : name) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        }
        char tail[18];
        std::snprintf(tail, sizeof tail, "#%016llx", static_cast<unsigned long long>(hash));
        file = file.substr(0, kMaxName - (sizeof tail - 1)) + tail;
    }
    return file + ".lock";
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class LockResult {
    Locked,
    Taken,
    Failed
};

LockResult lockFile(const std::string& path, posix::UniqueFd& locked)
{
    // A holder deletes the file as it lets go: a lock won on a file deleted meanwhile is a lock
    // no one else will find, so it is tried again on the file now there.
    for (int attempt = 0; attempt < 8; ++attempt) {
        posix::UniqueFd fd(
            ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
        struct stat opened {};
        if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            opened.st_uid != ::geteuid()) {
            return LockResult::Failed;
        }
        if ((opened.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0) {
            return LockResult::Failed;
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            return errno == EWOULDBLOCK ? LockResult::Taken : LockResult::Failed;
        }
        struct stat there {};
        if (::stat(path.c_str(), &there) == 0 && sameFile(there, opened)) {
            locked = std::move(fd);
            return LockResult::Locked;
        }
    }
    return LockResult::Failed;
}

// Deleted while still locked, so that no one can lock the file between the two steps and then
// hold a name that is gone.
void unlockFile(const std::string& path, posix::UniqueFd& locked)
{
    struct stat held {};
    struct stat there {};
    if (::fstat(locked.get(), &held) == 0 && ::stat(path.c_str(), &there) == 0 && sameFile(held, there)) {
        ::unlink(path.c_str());
    }
    locked.reset();
}

struct Held {
    posix::UniqueFd file;
    int handles = 0;
};

struct Table {
    std::mutex mutex;
    std::map<std::string, Held> held;           // lock files this process holds, by path
    std::map<MutexHandle, std::string> handles; // empty path: a handle that holds nothing
    MutexHandle lastHandle = kNoMutex;
};

// Leaked on purpose: handles may be closed from static destructors of other modules.
Table& table()
{
    static Table* instance = new Table;
    return *instance;
}

MutexHandle newHandle(Table& t, std::string path)
{
    do {
        t.lastHandle = t.lastHandle == INT32_MAX ? 1 : t.lastHandle + 1;
    } while (t.lastHandle <= 0 || t.handles.contains(t.lastHandle));
    t.handles.emplace(t.lastHandle, std::move(path));
    return t.lastHandle;
}

} // namespace

NamedMutex createNamedMutex(const std::string& name)
{
    const auto folder = posix::lockFolder();
    if (!folder) {
        return {};
    }
    const std::string path = *folder + "/" + fileNameFor(environmentVariable("HALVORAN_MUTEX_SCOPE") + name);
    auto& t = table();
    std::lock_guard lock(t.mutex);

    if (const auto it = t.held.find(path); it != t.held.end()) {
        ++it->second.handles;
        return {newHandle(t, path), true};
    }
    posix::UniqueFd file;
    switch (lockFile(path, file)) {
    case LockResult::Locked: t.held.emplace(path, Held{std::move(file), 1}); return {newHandle(t, path), false};
    case LockResult::Taken:
        // Another process holds it: the caller only needs to learn that, so this handle keeps
        // nothing alive.
        return {newHandle(t, {}), true};
    case LockResult::Failed: break;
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
            unlockFile(held->first, held->second.file);
            t.held.erase(held);
        }
    }
    t.handles.erase(it);
    return true;
}

} // namespace platform
