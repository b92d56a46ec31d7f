#include "platform/process.h"

#include "unique_fd.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <unistd.h>

namespace platform {
namespace {

std::string readLink(const std::string& path)
{
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) {
            return {};
        }
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
        }
        target.resize(target.size() * 2); // it may have been cut: try again with more room
    }
}

std::string fileNameOf(std::string_view path)
{
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// What can be read of a file under /proc; a read that fails (the process was reaped between
// the open and the read) ends it, where a stream buffer would throw.
std::string readFile(const std::string& path)
{
    const posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return {};
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(fd.get(), buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(length));
    }
    return text;
}

// The link to the executable names the file in full. Other users' processes hide it; their
// command line still shows how they were started. Kernel threads and zombies have neither and
// are no programs to count.
std::string processName(const std::string& folder)
{
    std::string exe = readLink(folder + "/exe");
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe.ends_with(kDeleted)) {
        exe.resize(exe.size() - kDeleted.size());
    }
    if (!exe.empty()) {
        return fileNameOf(exe);
    }
    const std::string commandLine = readFile(folder + "/cmdline");
    return fileNameOf(commandLine.substr(0, commandLine.find('\0')));
}

// The real user id on the status file's "Uid:" line: the user who runs the process, whatever
// the file name shows. Nothing when the process has gone.
std::optional<uid_t> ownerOf(const std::string& folder)
{
    std::ifstream status(folder + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Uid:")) {
            std::istringstream fields(line.substr(4));
            unsigned long long uid = 0;
            if (fields >> uid) {
                return static_cast<uid_t>(uid);
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool isProcessFolder(const char* name)
{
    if (*name == '\0') {
        return false;
    }
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return false;
        }
    }
    return true;
}

} // namespace

std::string programFolder()
{
    const std::string exe = readLink("/proc/self/exe");
    const auto slash = exe.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

Result<std::vector<RunningProcess>> runningProcesses()
{
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) {
        const int error = errno;
        return Result<std::vector<RunningProcess>>::failure(
            Error{error, std::string("/proc: ") + std::strerror(error), ErrorSource::Errno});
    }
    const uid_t user = ::getuid();
    std::vector<RunningProcess> processes;
    while (const dirent* entry = ::readdir(proc.get())) {
        if (!isProcessFolder(entry->d_name)) {
            continue;
        }
        // A process that ended meanwhile leaves nothing to read and is skipped.
        const std::string folder = std::string("/proc/") + entry->d_name;
        std::string name = processName(folder);
        const auto owner = ownerOf(folder);
        if (!name.empty() && owner) {
            processes.push_back({std::move(name), *owner == user});
        }
    }
    return processes;
}

} // namespace platform
