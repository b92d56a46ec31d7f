#include "platform/files.h"

#include "unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

FileError lastError()
{
    return {errno, std::strerror(errno)};
}

} // namespace

void makePrivateFolder(const std::string& folder)
{
    for (std::size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1))
        ::mkdir(folder.substr(0, at).c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
}

std::optional<FileError> deleteFileInFolder(const std::string& folder, const std::string& name)
{
    // A trailing slash would make the kernel follow a link in the folder's place.
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    posix::UniqueFd directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory.valid())
        return lastError();
    struct stat info {};
    if (::fstat(directory.get(), &info) != 0)
        return lastError();
    if (info.st_uid != ::geteuid())
        return FileError{EPERM, "the folder belongs to another user"};
    if ((info.st_mode & 077) != 0)
        ::fchmod(directory.get(), 0700);

    if (::fstatat(directory.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::nullopt : std::optional(lastError());
    // A link is removed itself; only a plain file has its attributes reset.
    if (S_ISREG(info.st_mode) && ::fchmodat(directory.get(), name.c_str(), 0600, 0) != 0 && errno != ENOENT)
        return lastError();
    if (::unlinkat(directory.get(), name.c_str(), 0) != 0 && errno != ENOENT)
        return lastError();
    return std::nullopt;
}

} // namespace platform
