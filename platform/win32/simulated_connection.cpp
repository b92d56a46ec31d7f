#include "simulated_connection.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <mutex>

namespace platform::win32 {
namespace {

constexpr std::size_t kRecordSize = 82;
// More data than any control transfer can carry: the unit has lost the framing or lies.
constexpr std::uint32_t kMaxReplyCount = 65536;
// The driver's own time-out: a unit that does not answer within it is treated as gone.
constexpr DWORD kReplyTimeoutMs = 10000;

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

using Count = Result<std::uint32_t>;

class SimulatedConnection final : public DeviceConnection {
public:
    explicit SimulatedConnection(SOCKET socket) : socket_(socket) {}
    ~SimulatedConnection() override { closesocket(socket_); }
    SimulatedConnection(const SimulatedConnection&) = delete;
    SimulatedConnection& operator=(const SimulatedConnection&) = delete;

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
        if (!sendAll(frame.data(), frame.size()) || !receiveAll(answer.data(), answer.size())) {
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
        if (!sendAll(header.data(), header.size()) || !sendAll(bytes.data(), bytes.size()) ||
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
        // Not closesocket(): a call on another thread may still be using the socket.
        ::shutdown(socket_, SD_BOTH);
    }

private:
    // After a failed or half-read frame the stream is out of step: nothing on it can be trusted.
    Count lost()
    {
        shutdown();
        return Count::failure("the connection to the unit was lost");
    }

    bool sendAll(const std::uint8_t* data, std::size_t size)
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

    bool receiveAll(std::uint8_t* data, std::size_t size)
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

    SOCKET socket_;
    std::mutex io_; // one frame and its answer at a time
    std::atomic<bool> dropped_{false};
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
