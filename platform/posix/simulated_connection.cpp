#include "simulated_connection.h"

#include "framed_connection.h"
#include "unique_fd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

namespace platform::posix {
namespace {

// The driver's own time-out: a unit that does not answer within it is treated as gone.
constexpr int kReplyTimeoutSeconds = 10;

class SimulatedConnection final : public detail::FramedConnection {
public:
    explicit SimulatedConnection(UniqueFd socket) : socket_(std::move(socket)) {}

private:
    bool sendAll(const std::uint8_t* data, std::size_t size, bool more) override
    {
        const int flags = (more ? MSG_MORE : 0) | MSG_NOSIGNAL;
        while (size > 0) {
            const ssize_t n = ::send(socket_.get(), data, size, flags);
            if (n < 0 && errno == EINTR) {
                continue;
            }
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
            const ssize_t n = ::recv(socket_.get(), data, size, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    void endStream() override { ::shutdown(socket_.get(), SHUT_RDWR); }

    UniqueFd socket_;
};

void setReplyTimeouts(int socket)
{
    const timeval timeout{kReplyTimeoutSeconds, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

} // namespace

std::unique_ptr<DeviceConnection> connectSimulatedUnit(std::uint16_t port)
{
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) {
        return nullptr;
    }
    const int on = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setReplyTimeouts(socket.get());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return nullptr;
    }
    return std::make_unique<SimulatedConnection>(std::move(socket));
}

std::unique_ptr<DeviceConnection> simulatedConnectionOn(int connectedSocket)
{
    UniqueFd socket(connectedSocket);
    if (!socket.valid()) {
        return nullptr;
    }
    setReplyTimeouts(socket.get());
    return std::make_unique<SimulatedConnection>(std::move(socket));
}

} // namespace platform::posix
