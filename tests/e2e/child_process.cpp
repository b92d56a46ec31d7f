/*
 * Starts a program with its output on a pipe, gathers that output as lines on a separate thread,
 * and lets callers wait for a line or for the end of the process. The constructor spawns the child
 * and then the thread; readLines fills lines_ under mutex_ and signals changed_, on which
 * waitForLine sleeps. A pid_ above 0 stands for a child not yet reaped, and stop resets it once
 * waitpid has delivered the status.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace e2e {

Environment::Environment()
{
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        // The split is at the first '=', so "A=b=c" gives the value "b=c"; an entry without one is
        // skipped.
        if (equals != std::string_view::npos)
            variables_[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
    }
}

Environment& Environment::set(const std::string& name, const std::string& value)
{
    variables_[name] = value;
    return *this;
}

Environment& Environment::unset(const std::string& name)
{
    variables_.erase(name);
    return *this;
}

std::vector<std::string> Environment::entries() const
{
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables_)
        entries.push_back(name + "=" + value);
    return entries;
}

ChildProcess::ChildProcess(std::vector<std::string> argv, const Environment& environment)
{
    int out[2];
    // Close-on-exec, so that no later child keeps this one's pipe open past its end.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return;
    // These strings and argv own the characters that env and args point into, so they must live
    // until posix_spawn returns.
    std::vector<std::string> variables = environment.entries();
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<char*> env;
    for (auto& variable : variables)
        env.push_back(variable.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 do not inherit close-on-exec, so 1 and 2 stay open in the child
    // while the original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    // A new process group, so that a terminal's Ctrl-C reaches the test and not the child first.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (::posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), env.data()) != 0)
        pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end is closed by now in either case; while it was open, the reader would
    // never see the pipe end.
    if (pid_ <= 0) {
        ::close(out[0]);
        return;
    }
    // A pidfd turns readable when the process ends, which lets stop wait for that with a time
    // limit.
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    reader_ = std::thread([this, fd = out[0]] { readLines(fd); });
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0 && !stop(SIGTERM))
        stop(SIGKILL, 10s);
    // The pipe ends with the process, unless something it started still holds it.
    if (reader_.joinable())
        reader_.join();
    if (pidFd_ >= 0)
        ::close(pidFd_);
}

void ChildProcess::readLines(int fd)
{
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // A read may stop inside a line: "ab\ncd" yields the line "ab" and keeps "cd" pending for
        // the next read.
        pending.append(buffer, static_cast<std::size_t>(n));
        std::lock_guard lock(mutex_);
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
            lines_.push_back(pending.substr(0, end));
        changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    if (!pending.empty())
        lines_.push_back(pending);
    // Set only after an unterminated last line is stored, so a waiter that sees the end also sees
    // every line.
    outputEnded_ = true;
    changed_.notify_all();
}

void ChildProcess::signal(int signal) const
{
    if (pid_ > 0)
        ::kill(pid_, signal);
}

std::optional<int> ChildProcess::stop(int signal, std::chrono::milliseconds bound)
{
    if (pid_ <= 0)
        return std::nullopt;
    ::kill(pid_, signal);
    if (pidFd_ >= 0) {
        pollfd ended{pidFd_, POLLIN, 0};
        // On a timeout or error pid_ is kept, so the caller can try again with a stronger signal,
        // as the destructor does.
        if (::poll(&ended, 1, static_cast<int>(bound.count())) <= 0)
            return std::nullopt;
    }
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_)
        return std::nullopt;
    // The system may reuse a reaped pid, so forgetting it keeps later signals from hitting another
    // process.
    pid_ = -1;
    return status;
}

std::optional<std::size_t> ChildProcess::waitForLine(const std::function<bool(std::string_view)>& match,
                                                     std::chrono::milliseconds bound, std::size_t from)
{
    // One deadline covers the whole search, however many lines are looked at.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock lock(mutex_);
    for (std::size_t i = from;; ++i) {
        const bool there = changed_.wait_until(lock, deadline, [&] { return i < lines_.size() || outputEnded_; });
        // Lines stored before the output ended are still examined; the search gives up only when
        // none is left.
        if (!there || i >= lines_.size())
            return std::nullopt;
        // The callback runs with mutex_ held, so it must not call lines() or waitForLine on this
        // object.
        if (match(lines_[i]))
            return i;
    }
}

std::optional<std::size_t> ChildProcess::waitForLine(std::string_view exact, std::chrono::milliseconds bound,
                                                     std::size_t from)
{
    return waitForLine([exact](std::string_view line) { return line == exact; }, bound, from);
}

std::vector<std::string> ChildProcess::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

} // namespace e2e
