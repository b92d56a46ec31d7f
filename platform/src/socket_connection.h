#pragma once

// An open handle on a simulated unit: one loopback TCP connection that carries the bus frames.
// The frames' byte loops are shared; each platform gives the few socket calls under them.

#include "framed_connection.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace platform::simbus {

class SocketConnection : public detail::FramedConnection {
public:
    using FramedConnection::FramedConnection;

protected:
    // One send or receive that does not block for long: the bytes moved, 0 to wait and try
    // again, below 0 when the stream failed or ended.
    virtual std::ptrdiff_t sendSome(const std::uint8_t* data, std::size_t size, bool more) = 0;
    virtual std::ptrdiff_t receiveSome(std::uint8_t* data, std::size_t size) = 0;
    // One wait of at most `milliseconds`: true when the socket can go on (an ended stream
    // counts, so that the call that follows sees the end), false when it failed, nothing when
    // the wait ended without either.
    virtual std::optional<bool> waitOnce(bool reading, int milliseconds) const = 0;

private:
    bool sendAll(const std::uint8_t* data, std::size_t size, bool more, Clock::time_point deadline) override;
    bool receiveAll(std::uint8_t* data, std::size_t size, Clock::time_point deadline) override;
    // Whether the socket can go on before the deadline.
    bool ready(bool reading, Clock::time_point deadline) const;
};

// Per platform. Null when nothing answers on 127.0.0.1 at that port. `replyDeadline` bounds
// each frame with its whole answer.
std::unique_ptr<DeviceConnection> connectSimulatedUnit(std::uint16_t port, std::chrono::milliseconds replyDeadline);

} // namespace platform::simbus
