/*
 * Connects to a simulated unit over loopback TCP and supplies the socket steps that the
 * SocketConnection base leaves to its platform: send, receive, wait and end. Connecting starts
 * Winsock first, then sets the socket's options, and hands the socket to the connection object
 * only once it is connected. A refusal at any required step gives null.
 */
#include "socket_connection.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "handles.h"

#include <algorithm>
#include <climits>

namespace platform::simbus {
namespace {

struct SocketTraits {
    using Handle = SOCKET;
    static Handle none() { return INVALID_SOCKET; }
    static void free(Handle socket) { closesocket(socket); }
};
using Socket = win32::UniqueHandle<SocketTraits>;

// Winsock wants one start per process before any socket; it is never cleaned up, because
// backends may still close sockets while the process ends.
bool startWinsock()
{
    // The static is set once even when threads race here. A failed start is remembered too, so
    // later calls return false without another try.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

int chunkOf(std::size_t size)
{
    // Winsock takes lengths as int. The minimum is taken in size_t, before the cast, so a huge
    // size cannot turn negative.
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

class SimulatedConnection final : public SocketConnection {
public:
    SimulatedConnection(Socket socket, std::chrono::milliseconds replyDeadline)
        : SocketConnection(replyDeadline), socket_(std::move(socket))
    {
    }

private:
    std::ptrdiff_t sendSome(const std::uint8_t* data, std::size_t size, bool) override
    {
        const int n = ::send(socket_.get(), reinterpret_cast<const char*>(data), chunkOf(size), 0);
        return n > 0 ? n : -1;
    }

    std::ptrdiff_t receiveSome(std::uint8_t* data, std::size_t size) override
    {
        const int n = ::recv(socket_.get(), reinterpret_cast<char*>(data), chunkOf(size), 0);
        // Zero means the peer closed its side; it becomes -1 like an error, so the caller sees one
        // kind of end.
        return n > 0 ? n : -1;
    }

    std::optional<bool> waitOnce(bool reading, int milliseconds) const override
    {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(socket_.get(), &set);
        // Copied before the call, because select() overwrites the sets it is given.
        fd_set failed = set;
        // 1500 ms becomes 1 s and 500000 µs.
        timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
        const int n = ::select(0, reading ? &set : nullptr, reading ? nullptr : &set, &failed, &timeout);
        // True when the socket is ready or in the failed set, false when select() itself fails,
        // nullopt when the time ran out.
        if (n != 0) {
            return n > 0;
        }
        return std::nullopt;
    }

    // Ends both directions but keeps the handle, which stays with socket_ until the connection is
    // destroyed.
    void endStream() override { ::shutdown(socket_.get(), SD_BOTH); }

    Socket socket_;
};

} // namespace

std::unique_ptr<DeviceConnection> connectSimulatedUnit(std::uint16_t port, std::chrono::milliseconds replyDeadline)
{
    if (!startWinsock()) {
        return nullptr;
    }
    Socket socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!socket) {
        return nullptr;
    }
    // Without it each small frame waits for the last one's acknowledgement.
    const BOOL on = TRUE;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // A send that select() let through may still block on a full buffer: never past the deadline.
    const DWORD timeout = static_cast<DWORD>(replyDeadline.count());
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return nullptr;
    }
    return std::make_unique<SimulatedConnection>(std::move(socket), replyDeadline);
}

} // namespace platform::simbus
