#pragma once

// Keeps the system from sleeping or shutting down while an object lives: a logind block
// inhibitor on Linux, the execution state and a shutdown reason on Windows. Where the system
// offers no such block, the caller goes on without one and a detail line says why.

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

class SystemSleepBlock {
public:
    SystemSleepBlock() = default; // holds nothing
    ~SystemSleepBlock();
    SystemSleepBlock(SystemSleepBlock&& other) noexcept;
    SystemSleepBlock& operator=(SystemSleepBlock&& other) noexcept;
    SystemSleepBlock(const SystemSleepBlock&) = delete;
    SystemSleepBlock& operator=(const SystemSleepBlock&) = delete;

    bool held() const { return token_ != kNone; }
    // Lets the system sleep and shut down again; holding nothing, it does nothing.
    void release();

private:
    friend SystemSleepBlock inhibitSleepAndShutdown(const std::string& reason);
    static constexpr std::int64_t kNone = -1;
    explicit SystemSleepBlock(std::int64_t token) : token_(token) {}
    std::int64_t token_ = kNone;
};

// Asks the system to hold off sleep and shutdown, naming the reason to the user who tries.
SystemSleepBlock inhibitSleepAndShutdown(const std::string& reason);

// Told the reason when a block is taken and an empty text when the last one goes, on the thread
// that took or let it go: the Windows front names the reason on its window.
void setSleepBlockObserver(std::function<void(const std::string& reason)> observer);

} // namespace platform
