#include "simulated_connection.h"

#include "framed_connection.h"
#include "unique_fd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace platform::posix {
namespace {

class SimulatedConnection final : public detail::FramedConnection {
public:
    SimulatedConnection(UniqueFd socket, std::chrono::milliseconds replyDeadline)
        : FramedConnection(replyDeadline), socket_(std::move(socket))
    {
    }

private:
    bool sendAll(const std::uint8_t* data, std::size_t size, bool more, Clock::time_point deadline) override
    {
        const int flags = (more ? MSG_MORE : 0) | MSG_NOSIGNAL | MSG_DONTWAIT;
        while (size > 0) {
            if (!ready(POLLOUT, deadline)) {
                return false;
            }
            const ssize_t n = ::send(socket_.get(), data, size, flags);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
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

    bool receiveAll(std::uint8_t* data, std::size_t size, Clock::time_point deadline) override
    {
        while (size > 0) {
            if (!ready(POLLIN, deadline)) {
                return false;
            }
            const ssize_t n = ::recv(socket_.get(), data, size, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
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

    // Whether the socket can go on before the deadline; an ended stream counts as ready, so
    // that the call that follows sees the end.
    bool ready(short events, Clock::time_point deadline) const
    {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return false;
            }
            pollfd fd{socket_.get(), events, 0};
            const int n = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 60000)));
            if (n > 0) {
                return true;
            }
            if (n < 0 && errno != EINTR) {
                return false;
            }
        }
    }

    void endStream() override { ::shutdown(socket_.get(), SHUT_RDWR); }

    UniqueFd socket_;
};

} // namespace

std::unique_ptr<DeviceConnection> connectSimulatedUnit(std::uint16_t port, std::chrono::milliseconds replyDeadline)
{
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) {
        return nullptr;
    }
    const int on = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return nullptr;
    }
    return std::make_unique<SimulatedConnection>(std::move(socket), replyDeadline);
}

std::unique_ptr<DeviceConnection> simulatedConnectionOn(int connectedSocket, std::chrono::milliseconds replyDeadline)
{
    UniqueFd socket(connectedSocket);
    if (!socket.valid()) {
        return nullptr;
    }
    return std::make_unique<SimulatedConnection>(std::move(socket), replyDeadline);
}

} // namespace platform::posix
