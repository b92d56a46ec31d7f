#pragma once

// The simulated unit's connection over a stream socket that is already connected to a unit.

#include "platform/device_backend.h"

#include <chrono>
#include <memory>

namespace platform::posix {

// Takes the descriptor over. Lets tests stand on the other end of a socket pair.
std::unique_ptr<DeviceConnection> simulatedConnectionOn(int connectedSocket, std::chrono::milliseconds replyDeadline);

} // namespace platform::posix
