#pragma once

// The few socket calls that test servers and ports make, the same on either system.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cstddef>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace testsupport {

#ifdef _WIN32
using NativeSocket = SOCKET;
using SocketLength = int;
using SendLength = int;
inline constexpr NativeSocket kNoSocket = INVALID_SOCKET;
inline constexpr int kShutBoth = SD_BOTH;
inline constexpr int kSendFlags = 0;

// Winsock wants starting once in a process before its first call.
inline bool startSockets()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
inline void closeSocket(NativeSocket socket)
{
    ::closesocket(socket);
}
#else
using NativeSocket = int;
using SocketLength = socklen_t;
using SendLength = std::size_t;
inline constexpr NativeSocket kNoSocket = -1;
inline constexpr int kShutBoth = SHUT_RDWR;
// A peer that has gone must give an error, not a SIGPIPE.
inline constexpr int kSendFlags = MSG_NOSIGNAL;

inline bool startSockets()
{
    return true;
}
inline void closeSocket(NativeSocket socket)
{
    ::close(socket);
}
#endif

inline NativeSocket openTcpSocket()
{
    return startSockets() ? ::socket(AF_INET, SOCK_STREAM, 0) : kNoSocket;
}

} // namespace testsupport
