/*
 * Replaces files by writing a temporary file beside the target and renaming it over the target,
 * and creates private folders. The temporary file shares the folder because rename is atomic
 * within one file system. A failed write or rename removes it again, and the caller's reason, if
 * given, gets the text of errno.
 */
#include "atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace unitsim {
namespace {

bool fail(std::string* reason, const std::string& what)
{
    if (reason) {
        *reason = what + ": " + std::strerror(errno);
    }
    return false;
}

} // namespace

bool writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes, std::string* reason)
{
    const std::filesystem::path target(path);
    // Hidden and ending in random letters: no reader of the folder takes it for the real file.
    std::string hidden = ".";
    hidden += target.filename().string();
    hidden += ".XXXXXX";
    std::string pattern = (target.parent_path() / hidden).string();
    // mkstemp writes the chosen letters into its argument, so it needs a writable, null-terminated
    // copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return fail(reason, "cannot create a file beside " + path);
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // close and unlink may change errno, and fail reads it, so the cause is kept across
            // the cleanup.
            const int error = errno;
            ::close(fd);
            ::unlink(name.data());
            errno = error;
            return fail(reason, "cannot write " + path);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 || ::rename(name.data(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(name.data());
        errno = error;
        return fail(reason, "cannot write " + path);
    }
    return true;
}

bool makePrivateFolder(const std::string& folder, std::string* reason)
{
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
        return true;
    }
    if (errno == ENOENT) {
        std::error_code error;
        // The error is ignored, because the second mkdir shows whether the parents are there. They
        // get the default permissions; the last folder alone gets 0700.
        std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), error);
        if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
            return true;
        }
    }
    return fail(reason, "cannot create the folder " + folder);
}

} // namespace unitsim
