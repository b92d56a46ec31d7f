#pragma once

// A child process whose standard output and error are read, line by line, by a thread of the
// test as they come, so that a test can wait for a given line with a bound instead of sleeping.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace e2e {

using namespace std::chrono_literals;

// The environment of this process with some variables replaced, added or taken out.
class Environment {
public:
    Environment(); // a copy of this process's
    Environment& set(const std::string& name, const std::string& value);
    Environment& unset(const std::string& name);
    bool has(const std::string& name) const { return variables_.contains(name); }
    std::vector<std::string> entries() const;

private:
    std::map<std::string, std::string> variables_;
};

class ChildProcess {
public:
    // Starts argv[0] with both output streams on one pipe and standard input on /dev/null.
    ChildProcess(std::vector<std::string> argv, const Environment& environment);
    // Ends the process (TERM, then KILL when it does not go within a few seconds).
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void signal(int signal) const;
    // Sends the signal and waits, at most `bound`, for the end; the wait status, or nothing.
    std::optional<int> stop(int signal, std::chrono::milliseconds bound = 5s);

    // The first line from index `from` on that `match` accepts, waiting at most `bound` for it;
    // its index, or nothing when the bound passed or the process closed its output first.
    std::optional<std::size_t> waitForLine(const std::function<bool(std::string_view)>& match,
                                           std::chrono::milliseconds bound, std::size_t from = 0);
    std::optional<std::size_t> waitForLine(std::string_view exact, std::chrono::milliseconds bound,
                                           std::size_t from = 0);
    // Every line so far.
    std::vector<std::string> lines() const;

private:
    void readLines(int fd);

    pid_t pid_ = -1;
    int pidFd_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool outputEnded_ = false;
};

} // namespace e2e
