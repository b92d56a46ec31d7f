#pragma once

// An open handle on a simulated unit, whatever carries its byte stream: the host's side of the
// bus frames (a control frame and its answer, a write frame and its answer), one at a time.

#include "platform/device_backend.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace platform::detail {

class FramedConnection : public DeviceConnection {
public:
    using Clock = std::chrono::steady_clock;

    // How long one frame and its whole answer may take, however the bytes come.
    explicit FramedConnection(std::chrono::milliseconds replyDeadline) : replyDeadline_(replyDeadline) {}

    Result<std::uint32_t> control(std::uint32_t code, std::span<const std::uint8_t> input,
                                  std::span<std::uint8_t> output) override;
    Result<std::uint32_t> write(std::span<const std::uint8_t> bytes) override;
    void shutdown() override;

protected:
    // `more`: the next send follows at once, so the stream may hold this one back to join it.
    // Both fail once `deadline` has passed.
    virtual bool sendAll(const std::uint8_t* data, std::size_t size, bool more, Clock::time_point deadline) = 0;
    virtual bool receiveAll(std::uint8_t* data, std::size_t size, Clock::time_point deadline) = 0;
    // Ends both directions without releasing the stream: a call on another thread may still use it.
    virtual void endStream() = 0;

private:
    Result<std::uint32_t> lost();
    bool discard(std::size_t size, Clock::time_point deadline);

    const std::chrono::milliseconds replyDeadline_;

    std::mutex io_; // one frame and its answer at a time
    std::atomic<bool> dropped_{false};
};

} // namespace platform::detail
