#pragma once

// An open handle on a simulated unit: one loopback TCP connection, through Winsock, that
// carries the bus frames.

#include "platform/device_backend.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace platform::win32 {

// Null when nothing answers on 127.0.0.1 at that port. `replyDeadline` bounds each frame with
// its whole answer.
std::unique_ptr<DeviceConnection> connectSimulatedUnit(std::uint16_t port, std::chrono::milliseconds replyDeadline);

} // namespace platform::win32
