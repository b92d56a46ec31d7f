/*
 * Carries a device connection over a stream socket, either one connected here to a port on the
 * loopback address or one handed over already connected. SocketConnection drives the exchange
 * through the small overrides below, which move what the socket takes at once, wait for it once,
 * or end the stream. The socket itself stays in blocking mode; the calls ask not to block one by
 * one.
 */
#include "simulated_connection.h"

#include "socket_connection.h"
#include "unique_fd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace platform {
namespace {

using posix::UniqueFd;

class SimulatedConnection final : public simbus::SocketConnection {
public:
    SimulatedConnection(UniqueFd socket, std::chrono::milliseconds replyDeadline)
        : SocketConnection(replyDeadline), socket_(std::move(socket))
    {
    }

private:
    std::ptrdiff_t sendSome(const std::uint8_t* data, std::size_t size, bool more) override
    {
        // MSG_MORE lets the kernel hold a partial segment until the rest follows. Without
        // MSG_NOSIGNAL a peer that has closed would end the process by SIGPIPE instead of failing
        // the call.
        const int flags = (more ? MSG_MORE : 0) | MSG_NOSIGNAL | MSG_DONTWAIT;
        return moved(::send(socket_.get(), data, size, flags));
    }

    std::ptrdiff_t receiveSome(std::uint8_t* data, std::size_t size) override
    {
        return moved(::recv(socket_.get(), data, size, MSG_DONTWAIT));
    }

    // Positive is a count, 0 means nothing could move just now, and -1 means the stream is over. A
    // recv() of 0 is the peer's end of stream and so becomes -1, not 0.
    static std::ptrdiff_t moved(ssize_t n)
    {
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            return 0;
        }
        return n > 0 ? n : -1;
    }

    // True also covers a hang-up or socket error, which the next send or receive then reports. No
    // value means the time ran out or a signal came: the caller may wait again.
    std::optional<bool> waitOnce(bool reading, int milliseconds) const override
    {
        pollfd fd{socket_.get(), static_cast<short>(reading ? POLLIN : POLLOUT), 0};
        const int n = ::poll(&fd, 1, milliseconds);
        if (n > 0) {
            return true;
        }
        if (n < 0 && errno != EINTR) {
            return false;
        }
        return std::nullopt;
    }

    // Shut down, not closed: a poll() in another thread wakes, and the descriptor number stays
    // taken until the destructor.
    void endStream() override { ::shutdown(socket_.get(), SHUT_RDWR); }

    UniqueFd socket_;
};

} // namespace

std::unique_ptr<DeviceConnection> simbus::connectSimulatedUnit(std::uint16_t port,
                                                               std::chrono::milliseconds replyDeadline)
{
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) {
        return nullptr;
    }
    // Small requests go out at once instead of waiting for the acknowledgement of earlier data.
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

std::unique_ptr<DeviceConnection> posix::simulatedConnectionOn(int connectedSocket,
                                                               std::chrono::milliseconds replyDeadline)
{
    UniqueFd socket(connectedSocket);
    if (!socket.valid()) {
        return nullptr;
    }
    return std::make_unique<SimulatedConnection>(std::move(socket), replyDeadline);
}

} // namespace platform
