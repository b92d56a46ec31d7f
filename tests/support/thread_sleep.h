#pragma once

// How long a thread of this process may sleep where it is blocked now, read from the system call
// it waits in (/proc/self/task/TID/syscall) and that call's time-out. A thread that waits with a
// time-out wakes when it runs out, even while nothing happens. Linux on x86-64 only: elsewhere
// `sleepBound` knows nothing.

#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace testsupport {

using ThreadId = pid_t;
constexpr std::chrono::milliseconds kNoTimeOut = std::chrono::milliseconds::max();

inline std::set<ThreadId> threadsOfThisProcess()
{
    std::set<ThreadId> threads;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        threads.insert(static_cast<ThreadId>(std::stoi(entry.path().filename().string())));
    }
    return threads;
}

namespace detail {

// Through the kernel, not by dereferencing: a thread that has moved on meanwhile leaves an
// address that then gives an error rather than a crash.
template <class T>
std::optional<T> readOwnMemory(std::uint64_t address)
{
    T value{};
    iovec local{&value, sizeof value};
    iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), sizeof value};
    if (::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof value)) {
        return std::nullopt;
    }
    return value;
}

inline std::chrono::milliseconds milliseconds(std::uint64_t argument)
{
    const auto ms = static_cast<std::int32_t>(static_cast<std::uint32_t>(argument));
    return ms < 0 ? kNoTimeOut : std::chrono::milliseconds(ms);
}

// A time-out behind a pointer, none when the pointer is null; `clock` set: a deadline on it.
inline std::optional<std::chrono::milliseconds> timespecAt(std::uint64_t address,
                                                           std::optional<clockid_t> clock = std::nullopt)
{
    if (address == 0) {
        return kNoTimeOut;
    }
    const auto time = readOwnMemory<timespec>(address);
    if (!time) {
        return std::nullopt;
    }
    auto left = std::chrono::seconds(time->tv_sec) + std::chrono::nanoseconds(time->tv_nsec);
    if (clock) {
        timespec now{};
        ::clock_gettime(*clock, &now);
        left -= std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(left);
}

inline std::optional<std::chrono::milliseconds> timevalAt(std::uint64_t address)
{
    if (address == 0) {
        return kNoTimeOut;
    }
    const auto time = readOwnMemory<timeval>(address);
    if (!time) {
        return std::nullopt;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(time->tv_sec) +
                                                                 std::chrono::microseconds(time->tv_usec));
}

} // namespace detail

// nullopt while the thread runs (or where this cannot be told); kNoTimeOut when it waits for an
// event alone.
inline std::optional<std::chrono::milliseconds> sleepBound(ThreadId thread)
{
#if defined(__x86_64__)
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    std::string line;
    if (!std::getline(file, line)) {
        return std::nullopt;
    }
    std::istringstream fields(line);
    long number = -1;
    if (!(fields >> number) || number < 0) {
        return std::nullopt; // running, or stopped outside a system call
    }
    std::uint64_t arguments[6] = {};
    for (std::uint64_t& argument : arguments) {
        fields >> std::hex >> argument;
    }
    switch (number) {
    case SYS_poll:
    case SYS_epoll_wait:
    case SYS_epoll_pwait: return detail::milliseconds(number == SYS_poll ? arguments[2] : arguments[3]);
    case SYS_ppoll: return detail::timespecAt(arguments[2]);
    case SYS_select: return detail::timevalAt(arguments[4]);
    case SYS_pselect6: return detail::timespecAt(arguments[4]);
    case SYS_nanosleep: return detail::timespecAt(arguments[0]);
    case SYS_clock_nanosleep:
        return detail::timespecAt(arguments[2],
                                  (arguments[1] & TIMER_ABSTIME) != 0
                                      ? std::optional<clockid_t>(static_cast<clockid_t>(arguments[0]))
                                      : std::nullopt);
    case SYS_futex: {
        const auto operation = static_cast<int>(arguments[1]);
        const int command = operation & FUTEX_CMD_MASK;
        if (command == FUTEX_WAIT) {
            return detail::timespecAt(arguments[3]);
        }
        if (command == FUTEX_WAIT_BITSET) {
            return detail::timespecAt(arguments[3],
                                      (operation & FUTEX_CLOCK_REALTIME) != 0 ? CLOCK_REALTIME : CLOCK_MONOTONIC);
        }
        return kNoTimeOut;
    }
    default: return kNoTimeOut; // reads, accepts, waits for a child: an event ends them, no clock
    }
#else
    static_cast<void>(thread);
    return std::nullopt;
#endif
}

} // namespace testsupport
