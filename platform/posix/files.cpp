#include "platform/files.h"

#include "platform/details.h"

#include "unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Large enough that a download's small reads and the records' 14 bytes cost few system calls.
constexpr std::size_t kGatherSize = 64 * 1024;

FileError errorOf(int number)
{
    return {number, std::strerror(number), ErrorSource::Errno};
}

FileError lastError()
{
    return errorOf(errno);
}

bool othersMayWrite(const struct stat& info)
{
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool trustedOwner(const struct stat& info)
{
    return info.st_uid == 0 || info.st_uid == ::geteuid();
}

// The folder above as written: "/a/b" gives "/a", "/a" gives "/".
std::string parentOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Walks `path` from the folder `at` (a resolved path; "/" for an absolute one) as the kernel
// does, link by link, and leaves `at` where it ends. Every folder it passes through must be one
// no other user can change (root's or the user's, and sticky where others may write in it), and
// every link one no other user can turn elsewhere: otherwise another user could swap the working
// folder, or the files in it, under the program.
std::optional<FileError> unsafeWay(const std::string& path, std::string& at, int& links)
{
    if (!path.empty() && path.front() == '/') {
        // Not `at = "/"`: GCC 12 at -O3 warns of an overlap (-Wrestrict) that cannot happen.
        at.clear();
        at.push_back('/');
    }
    for (std::size_t next = 0; next < path.size();) {
        const std::size_t start = path.find_first_not_of('/', next);
        if (start == std::string::npos)
            break;
        const std::size_t stop = std::min(path.find('/', start), path.size());
        const std::string name = path.substr(start, stop - start);
        next = stop;
        if (name == ".")
            continue;
        if (name == "..") {
            at = parentOf(at);
            continue;
        }
        struct stat folder {};
        if (::stat(at.c_str(), &folder) != 0)
            return lastError();
        if (!trustedOwner(folder) || (othersMayWrite(folder) && (folder.st_mode & S_ISVTX) == 0))
            return FileError{EPERM, "another user may change the folder " + at + " on the way to it"};
        std::string entryPath = at == "/" ? std::string() : at;
        entryPath += '/';
        entryPath += name;
        struct stat entry {};
        if (::lstat(entryPath.c_str(), &entry) != 0)
            return lastError();
        // Another user's entry could be turned into a link (or back) under the program: a ".."
        // after it would then lead elsewhere.
        if (!trustedOwner(entry))
            return FileError{EPERM, "another user's " + entryPath + " is on the way to it"};
        if (!S_ISLNK(entry.st_mode)) {
            at = entryPath;
            continue;
        }
        if (++links > 40)
            return errorOf(ELOOP);
        std::string target(4096, '\0');
        const ssize_t length = ::readlink(entryPath.c_str(), target.data(), target.size());
        if (length < 0)
            return lastError();
        target.resize(static_cast<std::size_t>(length));
        if (auto unsafe = unsafeWay(target, at, links))
            return unsafe;
    }
    return std::nullopt;
}

// Also false when the way, walked after the folder was opened, ends somewhere else than the
// folder opened: it was changed in between.
std::optional<FileError> unsafeFolderAbove(const std::string& path, const struct stat& opened)
{
    std::string at = "/";
    int links = 0;
    if (path.empty() || path.front() != '/') {
        char* here = ::getcwd(nullptr, 0);
        if (here == nullptr)
            return lastError();
        const std::string cwd = here;
        std::free(here);
        if (auto unsafe = unsafeWay(cwd, at, links))
            return unsafe;
    }
    if (auto unsafe = unsafeWay(path, at, links))
        return unsafe;
    struct stat end {};
    if (::stat(at.c_str(), &end) != 0)
        return lastError();
    if (end.st_dev != opened.st_dev || end.st_ino != opened.st_ino)
        return FileError{EPERM, "the way to the folder changed while it was opened"};
    return std::nullopt;
}

// A trailing slash would make the kernel follow a link in the folder's place.
std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// A name inside the folder, never a way out of it.
bool isPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool writeAll(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

std::string privateFolderFor(const std::string& folder)
{
    std::string path = withoutTrailingSlashes(folder);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
            ::mkdir(path.substr(0, at).c_str(), 0700);
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            // The folder's first operation fails too, but with its own name's error, not this one.
            reportDetail("the working folder " + path + " cannot be made: " + describe(lastError()));
        }
        return path;
    }
    // A link, a file, a folder no one else may write in, or a shared one whose entries others may
    // rename (not sticky, or another user's): the folder's first operation judges, and refuses the
    // last two.
    const bool sticky = (info.st_mode & S_ISVTX) != 0;
    if (!S_ISDIR(info.st_mode) || !othersMayWrite(info) || !sticky || !trustedOwner(info))
        return path;
    // Anyone could plant links or files here: the user's own folder inside it, whose name another
    // user may take first, but then it is theirs and refused, never used.
    std::string own = path == "/" ? "" : path;
    own += "/halvoran-" + std::to_string(::geteuid());
    ::mkdir(own.c_str(), 0700);
    return own;
}

struct WorkingFile::State {
    posix::UniqueFd fd;
    FileError error{};
    std::string gathered;

    // Opens a plain file by name inside the folder, or by path with AT_FDCWD. Not held up by a
    // pipe planted in the file's place: it is refused.
    void openPlain(int folder, const char* name, int flags)
    {
        fd.reset(::openat(folder, name, flags | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600));
        struct stat info {};
        if (!fd.valid() || ::fstat(fd.get(), &info) != 0) {
            error = lastError();
            fd.reset();
        } else if (!S_ISREG(info.st_mode)) {
            error = errorOf(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
            fd.reset();
        } else {
            ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
        }
    }

    bool flush()
    {
        if (gathered.empty())
            return true;
        const bool written = writeAll(fd.get(), gathered.data(), gathered.size());
        if (!written)
            error = lastError();
        gathered.clear();
        return written;
    }
};

WorkingFile::WorkingFile() : state_(std::make_unique<State>())
{
}

WorkingFile::~WorkingFile()
{
    if (*this)
        state_->flush();
}

WorkingFile::WorkingFile(WorkingFile&& other) noexcept = default;
WorkingFile& WorkingFile::operator=(WorkingFile&& other) noexcept = default;

WorkingFile::operator bool() const
{
    return state_ && state_->fd.valid();
}

std::optional<std::size_t> WorkingFile::read(std::span<char> buffer)
{
    if (!*this)
        return std::nullopt;
    for (;;) {
        const ssize_t count = ::read(state_->fd.get(), buffer.data(), buffer.size());
        if (count >= 0)
            return static_cast<std::size_t>(count);
        if (errno != EINTR) {
            state_->error = lastError();
            return std::nullopt;
        }
    }
}

bool WorkingFile::write(std::string_view bytes)
{
    if (!*this)
        return false;
    State& state = *state_;
    if (state.gathered.size() + bytes.size() > kGatherSize && !state.flush())
        return false;
    if (bytes.size() >= kGatherSize) {
        if (!writeAll(state.fd.get(), bytes.data(), bytes.size())) {
            state.error = lastError();
            return false;
        }
        return true;
    }
    if (state.gathered.capacity() < kGatherSize)
        state.gathered.reserve(kGatherSize);
    state.gathered.append(bytes);
    return true;
}

std::optional<std::uint64_t> WorkingFile::size()
{
    if (!*this || !state_->flush())
        return std::nullopt;
    struct stat info {};
    if (::fstat(state_->fd.get(), &info) != 0) {
        state_->error = lastError();
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

bool WorkingFile::flush()
{
    return *this && state_->flush();
}

bool WorkingFile::close()
{
    if (!*this)
        return false;
    // A local file's close has nothing left to fail once its bytes are written.
    const bool written = state_->flush();
    state_->fd.reset();
    return written;
}

const FileError& WorkingFile::error() const
{
    static const FileError none{};
    return state_ ? state_->error : none;
}

struct WorkingFolder::State {
    posix::UniqueFd fd;
    FileError error{};

    // A file of the folder opened with the flags, or its failure.
    WorkingFile open(const std::string& name, int flags) const
    {
        WorkingFile file;
        if (!fd.valid()) {
            file.state_->error = error;
            return file;
        }
        if (!isPlainName(name)) {
            file.state_->error = errorOf(EINVAL);
            return file;
        }
        file.state_->openPlain(fd.get(), name.c_str(), flags);
        return file;
    }
};

WorkingFolder::WorkingFolder(const std::string& folder) : state_(std::make_unique<State>())
{
    const std::string path = withoutTrailingSlashes(folder);
    state_->fd.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!state_->fd.valid()) {
        state_->error = lastError();
        return;
    }
    struct stat info {};
    if (::fstat(state_->fd.get(), &info) != 0)
        state_->error = lastError();
    else if (info.st_uid != ::geteuid())
        state_->error = FileError{EPERM, "the folder belongs to another user"};
    else if (othersMayWrite(info))
        state_->error = FileError{EPERM, "others may write in the folder"};
    else if (const auto unsafe = unsafeFolderAbove(path, info))
        state_->error = *unsafe;
    else
        return;
    state_->fd.reset();
}

WorkingFolder::~WorkingFolder() = default;
WorkingFolder::WorkingFolder(WorkingFolder&& other) noexcept = default;
WorkingFolder& WorkingFolder::operator=(WorkingFolder&& other) noexcept = default;

WorkingFolder::operator bool() const
{
    return state_ && state_->fd.valid();
}

const FileError& WorkingFolder::error() const
{
    static const FileError none{};
    return state_ ? state_->error : none;
}

WorkingFile openFileForReading(const std::string& path)
{
    WorkingFile file;
    if (path.empty())
        file.state_->error = errorOf(ENOENT);
    else
        file.state_->openPlain(AT_FDCWD, path.c_str(), O_RDONLY);
    return file;
}

WorkingFile WorkingFolder::openForReading(const std::string& name) const
{
    return state_->open(name, O_RDONLY);
}

WorkingFile WorkingFolder::create(const std::string& name) const
{
    return state_->open(name, O_WRONLY | O_CREAT | O_EXCL);
}

WorkingFile WorkingFolder::append(const std::string& name) const
{
    return state_->open(name, O_WRONLY | O_CREAT | O_APPEND);
}

std::optional<FileError> WorkingFolder::rename(const std::string& from, const std::string& to) const
{
    if (!*this)
        return state_->error;
    if (!isPlainName(from) || !isPlainName(to))
        return errorOf(EINVAL);
    if (::renameat(state_->fd.get(), from.c_str(), state_->fd.get(), to.c_str()) != 0)
        return lastError();
    return std::nullopt;
}

std::optional<std::uint64_t> WorkingFolder::size(const std::string& name) const
{
    struct stat info {};
    if (!*this || !isPlainName(name) || ::fstatat(state_->fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

std::optional<FileError> WorkingFolder::remove(const std::string& name) const
{
    if (!*this)
        return state_->error;
    if (!isPlainName(name))
        return errorOf(EINVAL);
    // A file's own mode never keeps it from going here, so there is nothing to reset: changing
    // a mode by name could reach through a link put in the file's place meanwhile.
    if (::unlinkat(state_->fd.get(), name.c_str(), 0) != 0 && errno != ENOENT)
        return lastError();
    return std::nullopt;
}

std::optional<FileError> deleteFileInFolder(const std::string& folder, const std::string& name)
{
    const WorkingFolder workingFolder(folder);
    if (!workingFolder)
        return workingFolder.error();
    return workingFolder.remove(name);
}

std::optional<std::string> pathAsNarrowText(const std::string& path)
{
    return path;
}

std::string pathFromNarrowText(const std::string& text)
{
    return text;
}

} // namespace platform