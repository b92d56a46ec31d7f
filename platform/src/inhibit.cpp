/*
 * Holds a sleep and shutdown block as a movable object that gives its token back on release or
 * destruction. One observer for the whole process hears the reason when a block is taken and an
 * empty text when one is released.
 */
#include "platform/inhibit.h"

#include "inhibit_backend.h"

#include <mutex>
#include <utility>

namespace platform {
namespace {

std::mutex& observerMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& observer()
{
    static std::function<void(const std::string&)> current;
    return current;
}

void tell(const std::string& reason)
{
    // The observer runs under this lock, so it must not take or release a block or replace itself:
    // the mutex is not recursive.
    std::lock_guard lock(observerMutex());
    if (observer()) {
        observer()(reason);
    }
}

} // namespace

SystemSleepBlock::~SystemSleepBlock()
{
    release();
}

SystemSleepBlock::SystemSleepBlock(SystemSleepBlock&& other) noexcept : token_(std::exchange(other.token_, kNone))
{
}

SystemSleepBlock& SystemSleepBlock::operator=(SystemSleepBlock&& other) noexcept
{
    if (this != &other) {
        release();
        token_ = std::exchange(other.token_, kNone);
    }
    return *this;
}

void SystemSleepBlock::release()
{
    if (token_ == kNone) {
        return;
    }
    // Clearing the token here makes a second release, such as the destructor's, do nothing.
    inhibit::drop(std::exchange(token_, kNone));
    tell({});
}

SystemSleepBlock inhibitSleepAndShutdown(const std::string& reason)
{
    const auto token = inhibit::take(reason);
    if (!token) {
        return {};
    }
    tell(reason);
    return SystemSleepBlock(*token);
}

void setSleepBlockObserver(std::function<void(const std::string& reason)> newObserver)
{
    std::lock_guard lock(observerMutex());
    observer() = std::move(newObserver);
}

} // namespace platform
