#include "../src/settings_file.h"

#include "home_folder.h"
#include "unique_fd.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace platform::settings_file {
namespace {

using posix::UniqueFd;

// Without a home folder the settings stay beside the program's working folder.
std::string homeFolder()
{
    std::string home = posix::homeFolder();
    return home.empty() ? "." : home;
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Like mkdir -p; folders it makes are private, as the XDG folders should be.
bool makeFolders(const std::string& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode);
    }
    if (errno != ENOENT) {
        return false;
    }
    const std::string parent = folderOf(folder);
    if (parent != folder && !makeFolders(parent)) {
        return false;
    }
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

Identity identityFrom(const struct stat& info)
{
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size),
            std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec,
            std::int64_t{info.st_ctim.tv_sec} * 1'000'000'000 + info.st_ctim.tv_nsec};
}

// The file system stamps changes with a coarse clock: a file written in the tick it was read in
// could be written again with the same identity. Only an older one is known by its identity.
// The change time says when, as anyone may set the modification time to any date; one in the
// future (the clock was set back) is no tick of now, and any change moves it.
bool writtenLongAgo(const Identity& identity)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t nowNs = std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
    constexpr std::int64_t kTick = 1'000'000'000;
    return identity.changedNs < nowNs - kTick || identity.changedNs > nowNs + kTick;
}

std::string tooLarge(std::uint64_t size)
{
    return std::to_string(size) + " bytes, more than " + std::to_string(kLargestFile);
}

enum class Outcome {
    Read,
    Missing,
    Failed
};

struct Whole {
    Outcome outcome = Outcome::Failed;
    std::string text;
    Identity identity;
    std::string reason; // when it failed
};

Whole failed(std::string reason)
{
    return {Outcome::Failed, {}, {}, std::move(reason)};
}

Whole readWhole(const std::string& path)
{
    // Without O_NONBLOCK a FIFO would hold the open until a writer came; it is refused below.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        return errno == ENOENT ? Whole{Outcome::Missing, {}, {}, {}} : failed(std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return failed(std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return failed(S_ISDIR(info.st_mode) ? "a folder, not a file" : "not a regular file");
    }
    if (static_cast<std::uint64_t>(info.st_size) > kLargestFile) {
        return failed(tooLarge(static_cast<std::uint64_t>(info.st_size)));
    }
    // Taken before the text: a change while it is read shows as a change next time.
    Whole whole{Outcome::Read, {}, identityFrom(info), {}};
    whole.text.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got == 0) {
            // Read as bytes it would seem empty, and a write would mix two encodings in one file.
            if (whole.text.starts_with("\xFF\xFE") || whole.text.starts_with("\xFE\xFF")) {
                return failed("UTF-16 text, which is not read; it can be saved as ANSI or UTF-8");
            }
            return whole;
        }
        if (got < 0 && errno != EINTR) {
            return failed(std::strerror(errno));
        }
        if (got > 0) {
            whole.text.append(chunk, static_cast<std::size_t>(got));
        }
        if (whole.text.size() > kLargestFile) {
            return failed(tooLarge(whole.text.size())); // it grew while being read
        }
    }
}

// A new file beside the target that is removed again unless it was put in the target's place.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& target) : path_(folderOf(target) + "/.registry.reg.XXXXXX")
    {
        fd_.reset(::mkostemp(path_.data(), O_CLOEXEC));
        if (!fd_.valid()) {
            path_.clear();
        }
    }
    ~TemporaryFile()
    {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Everything written and on the disk, or false: a short write must never replace the file.
    bool write(std::string_view text, mode_t mode)
    {
        if (!fd_.valid() || ::fchmod(fd_.get(), mode) != 0) {
            return false;
        }
        while (!text.empty()) {
            const ssize_t written = ::write(fd_.get(), text.data(), text.size());
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return false;
            }
            text.remove_prefix(static_cast<std::size_t>(written));
        }
        const bool flushed = ::fsync(fd_.get()) == 0;
        fd_.reset();
        return flushed;
    }

    bool renameTo(const std::string& target)
    {
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            return false;
        }
        path_.clear();
        return true;
    }

    // Puts the file in place only if nothing is there yet; true when something now is.
    bool linkTo(const std::string& target) const
    {
        return ::link(path_.c_str(), target.c_str()) == 0 || errno == EEXIST;
    }

private:
    std::string path_;
    UniqueFd fd_;
};

void flushFolder(const std::string& folder)
{
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) {
        ::fsync(fd.get()); // the rename itself; the data is safe already
    }
}

// A settings file a person links into place (from a dotfiles folder, say) stays a link, even
// one whose target is not there yet.
std::string resolvedTarget(const std::string& file)
{
    std::string path = file;
    for (int hops = 0; hops < 40; ++hops) { // as many as the system follows
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return path;
        }
        char target[PATH_MAX];
        const ssize_t size = ::readlink(path.c_str(), target, sizeof target);
        if (size <= 0 || static_cast<std::size_t>(size) >= sizeof target) {
            return path;
        }
        const std::string_view named(target, static_cast<std::size_t>(size));
        path = named.front() == '/' ? std::string(named) : folderOf(path) + '/' + std::string(named);
    }
    return path;
}

bool copyDefault(const std::string& file, const std::string& defaultFile)
{
    if (defaultFile.empty()) {
        return false;
    }
    const Whole original = readWhole(defaultFile);
    if (original.outcome != Outcome::Read || !makeFolders(folderOf(file))) {
        return false;
    }
    TemporaryFile temporary(file);
    // Another process may copy it at the same moment: the first copy stays.
    if (!temporary.write(original.text, 0600) || !temporary.linkTo(file)) {
        return false;
    }
    flushFolder(folderOf(file));
    return true;
}

} // namespace

std::string storePath()
{
    if (const char* named = std::getenv("HALVORAN_REGISTRY"); named != nullptr && named[0] != '\0') {
        return named;
    }
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // The XDG rules say a relative path there is to be ignored.
    const std::string base = config != nullptr && config[0] == '/' ? config : homeFolder() + "/.config";
    return base + "/halvoran/registry.reg";
}

std::optional<Identity> identityOf(const std::string& file)
{
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return identityFrom(info);
}

Result<Contents> read(const std::string& file, const std::string& defaultFile)
{
    Whole whole = readWhole(file);
    if (whole.outcome == Outcome::Missing && copyDefault(resolvedTarget(file), defaultFile)) {
        whole = readWhole(file);
    }
    if (whole.outcome == Outcome::Missing) {
        Whole original = defaultFile.empty() ? Whole{} : readWhole(defaultFile);
        return Contents{original.outcome == Outcome::Read ? std::move(original.text) : std::string(), std::nullopt};
    }
    if (whole.outcome == Outcome::Failed) {
        return Result<Contents>::failure(std::move(whole.reason));
    }
    return Contents{std::move(whole.text),
                    writtenLongAgo(whole.identity) ? std::optional(whole.identity) : std::nullopt};
}

std::optional<Error> replace(const std::string& file, std::string_view text)
{
    const auto lastError = [](std::string what) {
        const int number = errno;
        return Error{number, std::move(what) + ": " + std::strerror(number), ErrorSource::Errno};
    };
    if (text.size() > kLargestFile) {
        return Error{0, "the settings would be too large to be read again", ErrorSource::None};
    }
    const std::string target = resolvedTarget(file);
    const std::string folder = folderOf(target);
    if (!makeFolders(folder)) {
        return lastError("the folder " + folder + " cannot be made");
    }
    struct stat info {};
    const bool exists = ::stat(target.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        // A device or a FIFO named as the file is never renamed away.
        return Error{0, "something other than a regular file is in its place", ErrorSource::None};
    }
    const mode_t mode = exists ? info.st_mode & 07777 : 0600;
    TemporaryFile temporary(target);
    if (!temporary.write(text, mode)) {
        return lastError("a temporary file beside it cannot be written");
    }
    if (!temporary.renameTo(target)) {
        return lastError("the temporary file cannot take its place");
    }
    flushFolder(folder);
    return std::nullopt;
}

Lock::Lock(const std::string& file)
{
    const std::string folder = folderOf(resolvedTarget(file)); // where the file is written
    makeFolders(folder);
    folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Anyone who can read the folder can take its lock, and keep it: waiting is bounded. Without
    // the lock, a writer of another process could only cost an update; go on.
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 1;
    while (folder_ >= 0 && ::flock(folder_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if ((error != EWOULDBLOCK && error != EINTR) || now.tv_sec > deadline.tv_sec ||
            (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
            ::close(folder_);
            folder_ = -1;
            return;
        }
        const timespec pause{0, 10'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

Lock::~Lock()
{
    if (folder_ >= 0) {
        ::close(folder_); // releases the lock
    }
}

} // namespace platform::settings_file
