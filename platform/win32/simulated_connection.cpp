#include "simulated_connection.h"

#include "framed_connection.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

namespace platform::win32 {
namespace {

// The driver's own time-out: a unit that does not answer within it is treated as gone.
constexpr DWORD kReplyTimeoutMs = 10000;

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
    explicit SimulatedConnection(SOCKET socket) : socket_(socket) {}
    ~SimulatedConnection() override { closesocket(socket_); }
    SimulatedConnection(const SimulatedConnection&) = delete;
    SimulatedConnection& operator=(const SimulatedConnection&) = delete;

private:
    bool sendAll(const std::uint8_t* data, std::size_t size, bool) override
    {
        while (size > 0) {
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

    bool receiveAll(std::uint8_t* data, std::size_t size) override
    {
        while (size > 0) {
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

    void endStream() override { ::shutdown(socket_, SD_BOTH); }

    SOCKET socket_;
};

} // namespace

std::unique_ptr<DeviceConnection> connectSimulatedUnit(std::uint16_t port)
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
    const DWORD timeout = kReplyTimeoutMs;
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        closesocket(socket);
        return nullptr;
    }
    return std::make_unique<SimulatedConnection>(socket);
}

} // namespace platform::win32
