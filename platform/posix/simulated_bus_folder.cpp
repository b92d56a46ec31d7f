/*
 * Turns a folder of small files into the units of the simulated bus: a file's name without its
 * suffix is the unit, its content the port. The listing of the whole folder and the look-up of one
 * unit share the name check and readPortFile(), so both accept the same files. The folder is read
 * anew at each call.
 */
#include "simulated_bus_folder.h"

#include "platform/device_backend.h"

#include "unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <memory>

namespace platform::posix {

namespace {

constexpr std::string_view kUnitSuffix = ".unit";
// A port and a line end; anything longer is not an announcement.
constexpr std::size_t kMaxUnitFileSize = 16;

std::optional<std::uint16_t> readPortFile(const std::string& file)
{
    // No symbolic links, and nothing but a regular file: a FIFO must not block the watcher.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat status {};
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    // One byte more than allowed, so that too long a file shows: 17 bytes fill the buffer and are
    // refused below, where a buffer of 16 would pass off the first part as the whole.
    char content[kMaxUnitFileSize + 1];
    std::size_t size = 0;
    while (size < sizeof content) {
        const ssize_t n = ::read(fd.get(), content + size, sizeof content - size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    if (size > kMaxUnitFileSize) {
        return std::nullopt;
    }
    return parseUnitPort(std::string_view(content, size));
}

} // namespace

std::map<std::string, std::uint16_t> scanBusFolder(const std::string& folder)
{
    std::map<std::string, std::uint16_t> units;
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(folder.c_str()), &::closedir);
    if (!directory) {
        return units;
    }
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string_view file = entry->d_name;
        if (!file.ends_with(kUnitSuffix)) {
            continue;
        }
        // "a.unit" gives "a", while a bare ".unit" leaves an empty name for isValidUnitName() to
        // judge.
        const std::string name(file.substr(0, file.size() - kUnitSuffix.size()));
        if (!isValidUnitName(name)) {
            continue;
        }
        // A file that vanished since readdir(), or holds no port yet, is skipped; the other units
        // are still listed.
        if (const auto port = readPortFile(folder + "/" + std::string(file))) {
            units.emplace(name, *port);
        }
    }
    return units;
}

std::optional<std::uint16_t> readUnitPort(const std::string& folder, const std::string& name)
{
    // The name becomes part of a path, so it is checked before the path is built.
    if (!isValidUnitName(name)) {
        return std::nullopt;
    }
    return readPortFile(folder + "/" + name + std::string(kUnitSuffix));
}

void ensureBusFolder(const std::string& folder)
{
    // Only a missing parent is worth a second try; any other failure is left to show as an empty
    // scan.
    if (::mkdir(folder.c_str(), 0700) == 0 || errno != ENOENT) {
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), error);
    ::mkdir(folder.c_str(), 0700);
}

} // namespace platform::posix
