#include "simulated_connection.h"

#include "framed_connection.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

namespace platform::win32 {
namespace {

// Winsock wants one start per process before any socket; it is never cleaned up, because
// backends may still close sockets while the process ends.
bool startWinsock()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

class SimulatedConnection final : public detail::FramedConnection {
public:
    SimulatedConnection(SOCKET socket, std::chrono::milliseconds replyDeadline)
        : FramedConnection(replyDeadline), socket_(socket)
    {
    }
    ~SimulatedConnection() override { closesocket(socket_); }
    SimulatedConnection(const SimulatedConnection&) = delete;
    SimulatedConnection& operator=(const SimulatedConnection&) = delete;

private:
    bool sendAll(const std::uint8_t* data, std::size_t size, bool, Clock::time_point deadline) override
    {
        while (size > 0) {
            if (!ready(false, deadline)) {
                return false;
            }
            const int chunk = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
            const int n = ::send(socket_, reinterpret_cast<const char*>(data), chunk, 0);
            if (n <= 0) {
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    bool receiveAll(std::uint8_t* data, std::size_t size, Clock::time_point deadline) override
    {
        while (size > 0) {
            if (!ready(true, deadline)) {
                return false;
            }
            const int chunk = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
            const int n = ::recv(socket_, reinterpret_cast<char*>(data), chunk, 0);
            if (n <= 0) {
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // Whether the socket can go on before the deadline; an ended stream counts as ready, so
    // that the call that follows sees the end.
    bool ready(bool reading, Clock::time_point deadline) const
    {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return false;
            }
            fd_set set;
            FD_ZERO(&set);
            FD_SET(socket_, &set);
            fd_set failed = set;
            const long wait = static_cast<long>(std::min<long long>(left, 60000));
            timeval timeout{wait / 1000, (wait % 1000) * 1000};
            const int n = ::select(0, reading ? &set : nullptr, reading ? nullptr : &set, &failed, &timeout);
            if (n != 0) {
                return n > 0;
            }
        }
    }

    void endStream() override { ::shutdown(socket_, SD_BOTH); }

    SOCKET socket_;
};

} // namespace

std::unique_ptr<DeviceConnection> connectSimulatedUnit(std::uint16_t port, std::chrono::milliseconds replyDeadline)
{
    if (!startWinsock()) {
        return nullptr;
    }
    SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) {
        return nullptr;
    }
    // Without it each small frame waits for the last one's acknowledgement.
    const BOOL on = TRUE;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // A send that select() let through may still block on a full buffer: never past the deadline.
    const DWORD timeout = static_cast<DWORD>(replyDeadline.count());
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        closesocket(socket);
        return nullptr;
    }
    return std::make_unique<SimulatedConnection>(socket, replyDeadline);
}

} // namespace platform::win32
