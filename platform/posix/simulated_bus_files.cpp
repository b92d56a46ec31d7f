/*
 * Reads the simulated bus's folder: the names in it, the content of one file up to a limit, and
 * the making of the folder itself. No name or content is judged here and nothing is kept between
 * calls. A folder that cannot be opened gives an empty list.
 */
#include "simulated_bus_folder.h"

#include "unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

namespace platform::simbus {

std::vector<std::string> listUnitFiles(const std::string& folder)
{
    std::vector<std::string> files;
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(folder.c_str()), &::closedir);
    if (!directory) {
        return files;
    }
    while (const dirent* entry = ::readdir(directory.get())) {
        // The names are unfiltered and without the folder: "." and ".." are among them.
        files.emplace_back(entry->d_name);
    }
    return files;
}

std::optional<std::string> readPlainFile(const std::string& folder, const std::string& file, std::size_t limit)
{
    const std::string path = folder + "/" + file;
    // No symbolic links, and nothing but a regular file: a FIFO must not block the watcher.
    posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat status {};
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    // A file longer than `limit` comes back cut, with no sign of it; a caller that must refuse
    // long files has to ask for one byte more than it accepts.
    std::string content(limit, '\0');
    std::size_t size = 0;
    while (size < limit) {
        const ssize_t n = ::read(fd.get(), content.data() + size, limit - size);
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
    content.resize(size);
    return content;
}

void ensureBusFolder(const std::string& folder)
{
    // An existing folder (EEXIST) returns here too; a missing parent goes on.
    if (::mkdir(folder.c_str(), 0700) == 0 || errno != ENOENT) {
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), error);
    ::mkdir(folder.c_str(), 0700);
}

} // namespace platform::simbus
