#pragma once

// A log file for support: every line of a run with its local time, appended to a file in a
// private folder of the user's and kept below a bound with one older file beside it. Writing it
// never stops the program: its first failure is told once, and the log stays silent from then.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

inline constexpr const char* kLogFileName = "updater.log";
// The file before it, replaced at each rotation.
inline constexpr const char* kOlderLogFileName = "updater.log.1";
inline constexpr std::uint64_t kLogFileBound = 1024 * 1024;

// ${XDG_STATE_HOME:-~/.local/state}/halvoran, where a relative XDG_STATE_HOME counts as unset;
// %LOCALAPPDATA%\Halvoran on Windows. Empty when the system names no such folder.
std::string logFolder();

class LogFile {
public:
    // Hears the first failure, once; called while the file is held, so it must not write to it.
    using FailureSink = std::function<void(const std::string& sentence)>;

    // Makes the folder (private) when it is not there and opens the file in it; an empty folder
    // is a failure too.
    LogFile(const std::string& folder, FailureSink onFailure, std::uint64_t bound = kLogFileBound);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // The line, after its time, on a line of its own; safe from any thread. A line that would
    // take the file past the bound first moves the file to the older one.
    void append(const std::string& line);

    // The log file's full path while it is written; empty once it failed, so that nothing
    // opens a file the log refused (a link, another user's).
    std::string path() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace platform
