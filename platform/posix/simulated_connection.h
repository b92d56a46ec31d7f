#pragma once

// An open handle on a simulated unit: one loopback TCP connection that carries the bus frames.

#include "platform/device_backend.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace platform::posix {

// Null when nothing answers on 127.0.0.1 at that port. `replyDeadline` bounds each frame with
// its whole answer.
std::unique_ptr<DeviceConnection> connectSimulatedUnit(std::uint16_t port, std::chrono::milliseconds replyDeadline);

// The same connection over a stream socket that is already connected to a unit; takes the
// descriptor over. Lets tests stand on the other end of a socket pair.
std::unique_ptr<DeviceConnection> simulatedConnectionOn(int connectedSocket, std::chrono::milliseconds replyDeadline);

} // namespace platform::posix
