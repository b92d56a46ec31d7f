/*
 * Appends time-stamped lines to a log in a private folder and limits its size by moving the full
 * file to an older name. The constructor opens the file; append() then rotates if the line would
 * not fit, writes it and flushes, all under the state's mutex. The first failure is final: the
 * sink hears one sentence, and later lines are dropped silently.
 */
#include "platform/log_file.h"

#include "platform/error.h"
#include "platform/files.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>

namespace platform {
namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// Far above any sentence of the program's; a server's message of megabytes would otherwise
// push the whole log out at once.
constexpr std::size_t kLongestLine = 8 * 1024;

// Local time to the millisecond: what the user's clock showed when they saw the event.
std::string timeStamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[40] = {};
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    // The milliseconds go right behind the 19 characters of date and time, padded to three digits
    // so that 7 reads ".007".
    std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(millis));
    return text;
}

// Never cut inside a UTF-8 character.
std::string capped(const std::string& line)
{
    if (line.size() <= kLongestLine) {
        return line;
    }
    std::size_t end = kLongestLine;
    // The byte at `end` is the first one cut off. If a three-byte character starts at 8190, `end`
    // steps back from 8192 to 8190 and the whole character is left out.
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) {
        --end;
    }
    return line.substr(0, end) + "...";
}

} // namespace

struct LogFile::State {
    std::mutex mutex;
    FailureSink onFailure;
    std::uint64_t bound = kLogFileBound;
    std::string path;
    std::optional<WorkingFolder> folder;
    WorkingFile file;
    std::uint64_t size = 0;
    bool failed = false;

    // From append() this runs with the mutex held, so the sink must not call back into the same
    // log.
    void fail(const std::string& sentence)
    {
        failed = true;
        file = WorkingFile();
        if (onFailure) {
            onFailure(sentence);
        }
    }

    void failWriting(const FileError& error)
    {
        // The sentence is complete before fail() replaces the file, which may own the error passed
        // in.
        fail("the log file " + path + " cannot be written: " + describe(error));
    }

    void open(const std::string& folderPath)
    {
        if (folderPath.empty()) {
            fail("the log file has no folder: the system names none for the user");
            return;
        }
        const std::string own = privateFolderFor(folderPath);
        path = own + kSeparator + kLogFileName;
        folder.emplace(own);
        if (!*folder) {
            fail("the log folder " + own + " cannot be used: " + describe(folder->error()));
            return;
        }
        file = folder->append(kLogFileName);
        const auto length = file ? file.size() : std::nullopt;
        if (!length) {
            failWriting(file.error());
            return;
        }
        // What the file already holds counts toward the bound, so the limit carries over from one
        // run to the next.
        size = *length;
    }

    // The file moves to the older one, which goes, and a new one starts.
    bool rotate()
    {
        // Closed before the rename, since Windows can refuse to rename a file that is still open.
        file.close();
        if (const auto error = folder->rename(kLogFileName, kOlderLogFileName)) {
            failWriting(*error);
            return false;
        }
        file = folder->append(kLogFileName);
        if (!file) {
            failWriting(file.error());
            return false;
        }
        size = 0;
        return true;
    }
};

LogFile::LogFile(const std::string& folder, FailureSink onFailure, std::uint64_t bound)
    : state_(std::make_unique<State>())
{
    state_->onFailure = std::move(onFailure);
    state_->bound = bound;
    state_->open(folder);
}

LogFile::~LogFile() = default;

void LogFile::append(const std::string& line)
{
    std::string text = timeStamp();
    text += ' ';
    text += capped(line);
    text += '\n';
    State& state = *state_;
    std::lock_guard lock(state.mutex);
    if (state.failed) {
        return;
    }
    // With a bound of 1000 and 950 bytes written, a text of 60 rotates first and leaves the size
    // at 60; a text of 50 still fits. A text longer than the bound is written whole to the new
    // file.
    if (state.size + text.size() > state.bound && !state.rotate()) {
        return;
    }
    if (!state.file.write(text) || !state.file.flush()) {
        state.failWriting(state.file.error());
        return;
    }
    state.size += text.size();
}

std::string LogFile::path() const
{
    std::lock_guard lock(state_->mutex);
    return state_->failed ? std::string() : state_->path;
}

} // namespace platform
