#pragma once

// Loopback ports that fail in the two ways a connection can: refused at once, or never
// answered, so that only a time-out ends the attempt.

#include "portable_sockets.h"

#include <cstdint>

namespace testsupport {

inline sockaddr_in LoopbackAddress(std::uint16_t port = 0)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port that was free a moment ago and that nobody listens on: a connect is refused.
inline std::uint16_t ClosedLoopbackPort()
{
    const NativeSocket socket = openTcpSocket();
    sockaddr_in address = LoopbackAddress();
    SocketLength length = sizeof address;
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    closeSocket(socket);
    return ntohs(address.sin_port);
}

// A listener whose one-place accept queue is already full: the next connect is never answered.
class UnansweredPort {
public:
    UnansweredPort()
    {
        sockaddr_in address = LoopbackAddress();
        SocketLength length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~UnansweredPort()
    {
        closeSocket(filler_);
        closeSocket(listener_);
    }
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;

    std::uint16_t port = 0;

private:
    NativeSocket listener_ = openTcpSocket();
    NativeSocket filler_ = openTcpSocket();
};

} // namespace testsupport
