#include "simulated_connection.h"

#include "unique_fd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace platform::posix {
namespace {

constexpr std::size_t kRecordSize = 82;
// More data than any control transfer can carry: the unit has lost the framing or lies.
constexpr std::uint32_t kMaxReplyCount = 65536;
// The driver's own time-out: a unit that does not answer within it is treated as gone.
constexpr int kReplyTimeoutSeconds = 10;

void putLittleEndian(std::uint8_t* to, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        to[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t littleEndian(const std::uint8_t* from)
{
    return static_cast<std::uint32_t>(from[0]) | static_cast<std::uint32_t>(from[1]) << 8 |
           static_cast<std::uint32_t>(from[2]) << 16 | static_cast<std::uint32_t>(from[3]) << 24;
}

using Count = Result<std::uint32_t>;

class SimulatedConnection final : public DeviceConnection {
public:
    explicit SimulatedConnection(UniqueFd socket) : socket_(std::move(socket)) {}

    Count control(std::uint32_t code, std::span<const std::uint8_t> input, std::span<std::uint8_t> output) override
    {
        if (code != kVendorRequestControlCode || input.size() != kRecordSize) {
            return Count::failure("unsupported device control");
        }
        std::lock_guard lock(io_);
        if (dropped_) {
            return Count::failure("the unit is gone");
        }
        std::array<std::uint8_t, 5 + kRecordSize> frame{};
        frame[0] = 'C';
        putLittleEndian(&frame[1], kRecordSize);
        std::copy(input.begin(), input.end(), frame.begin() + 5);
        std::array<std::uint8_t, 5> answer{};
        if (!sendAll(frame.data(), frame.size(), 0) || !receiveAll(answer.data(), answer.size())) {
            return lost();
        }
        const std::uint32_t count = littleEndian(&answer[1]);
        if (count > kMaxReplyCount) {
            return lost();
        }
        // Every data byte is read to keep the framing; only what fits reaches the caller.
        const std::size_t kept = std::min<std::size_t>(count, output.size());
        if (!receiveAll(output.data(), kept) || !discard(count - kept)) {
            return lost();
        }
        if (answer[0] != 0) {
            return Count::failure("the unit stalled the request");
        }
        return static_cast<std::uint32_t>(kept);
    }

    Count write(std::span<const std::uint8_t> bytes) override
    {
        if (bytes.size() > UINT32_MAX) {
            return Count::failure("write too long");
        }
        std::lock_guard lock(io_);
        if (dropped_) {
            return Count::failure("the unit is gone");
        }
        std::array<std::uint8_t, 5> header{};
        header[0] = 'W';
        putLittleEndian(&header[1], static_cast<std::uint32_t>(bytes.size()));
        std::array<std::uint8_t, 5> answer{};
        // MSG_MORE puts header and bytes in one segment; without bytes it would hold the header back.
        const int more = bytes.empty() ? 0 : MSG_MORE;
        if (!sendAll(header.data(), header.size(), more) || !sendAll(bytes.data(), bytes.size(), 0) ||
            !receiveAll(answer.data(), answer.size())) {
            return lost();
        }
        if (answer[0] != 0) {
            return Count::failure("the unit refused the write");
        }
        return littleEndian(&answer[1]);
    }

    void shutdown() override
    {
        dropped_ = true;
        // Not close(): a call on another thread may still be using the descriptor.
        ::shutdown(socket_.get(), SHUT_RDWR);
    }

private:
    // After a failed or half-read frame the stream is out of step: nothing on it can be trusted.
    Count lost()
    {
        shutdown();
        return Count::failure("the connection to the unit was lost");
    }

    bool sendAll(const std::uint8_t* data, std::size_t size, int flags)
    {
        while (size > 0) {
            const ssize_t n = ::send(socket_.get(), data, size, flags | MSG_NOSIGNAL);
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

    bool receiveAll(std::uint8_t* data, std::size_t size)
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

    bool discard(std::size_t size)
    {
        std::array<std::uint8_t, 4096> sink;
        while (size > 0) {
            const std::size_t chunk = std::min(size, sink.size());
            if (!receiveAll(sink.data(), chunk)) {
                return false;
            }
            size -= chunk;
        }
        return true;
    }

    UniqueFd socket_;
    std::mutex io_; // one frame and its answer at a time
    std::atomic<bool> dropped_{false};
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
