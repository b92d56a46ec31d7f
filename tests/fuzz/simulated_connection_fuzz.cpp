// The host's end of the simulated bus against a unit that answers anything. The input's first
// bytes pick up to four control calls and writes; the rest is all the unit ever sends before it
// closes its end. Every call must end, with a count or a failure; a control call hands out only
// the bytes that fit its output; results agree with a plain reading of the answer frames; and
// the frames the host sent are well formed.

#include "simulated_connection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t kRecordSize = 82;
constexpr std::uint32_t kMaxReplyCount = 65536;
constexpr std::uint8_t kUntouched = 0xA5;

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "simulated_connection_fuzz: %s\n", what);
        std::abort();
    }
}

std::uint32_t get32(const std::uint8_t* from)
{
    return std::uint32_t{from[0]} | std::uint32_t{from[1]} << 8 | std::uint32_t{from[2]} << 16 |
        std::uint32_t{from[3]} << 24;
}

void put32(std::vector<std::uint8_t>& to, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        to.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

struct Call {
    bool control;
    std::size_t size; // the control call's output, or the write's length
};

// The answer stream read the plain way: where each frame starts and whether it is whole.
class Answers {
public:
    explicit Answers(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    bool take(std::size_t n, const std::uint8_t** from)
    {
        if (bytes_.size() - at_ < n)
            return false;
        *from = bytes_.data() + at_;
        at_ += n;
        return true;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// Sends what fits into the socket without waiting; returns how much went.
std::size_t sendWhatFits(int fd, const std::uint8_t* data, std::size_t size)
{
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    return sent;
}

std::vector<std::uint8_t> receiveAll(int fd)
{
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return bytes;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // Layout: a count of calls, two bytes per call (kind, size), then the unit's answers.
    std::size_t at = 0;
    const std::size_t callCount = 1 + data[at++] % 4;
    std::vector<Call> calls;
    for (std::size_t i = 0; i < callCount && at + 2 <= size; ++i, at += 2)
        calls.push_back(data[at] % 2 == 0 ? Call{true, data[at + 1] % 64u} : Call{false, data[at + 1] * 16u});

    int ends[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "no socket pair");
    const int unit = ends[1];
    const std::size_t sent = sendWhatFits(unit, data + at, size - at);
    // The unit has said all it will: the host reads the end of the stream after it.
    ::shutdown(unit, SHUT_WR);
    Answers answers(std::vector<std::uint8_t>(data + at, data + at + sent));

    auto connection = platform::posix::simulatedConnectionOn(ends[0], std::chrono::milliseconds(10000));
    check(connection != nullptr, "no connection on a connected socket");
    std::vector<std::uint8_t> frames; // what the host should have sent
    bool lost = false;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Call& call = calls[i];
        const std::uint8_t* head = nullptr;
        const std::uint8_t* body = nullptr;
        if (call.control) {
            std::vector<std::uint8_t> record(kRecordSize);
            for (std::size_t b = 0; b < kRecordSize; ++b)
                record[b] = static_cast<std::uint8_t>(b * 3 + i);
            // Exactly the output's size on the heap, so a byte written beyond it is caught.
            auto output = std::make_unique<std::uint8_t[]>(call.size);
            std::fill_n(output.get(), call.size, kUntouched);
            const auto result =
                connection->control(platform::kVendorRequestControlCode, record, std::span(output.get(), call.size));
            if (lost) {
                check(!result, "a call on a lost connection succeeded");
                continue;
            }
            frames.push_back('C');
            put32(frames, kRecordSize);
            frames.insert(frames.end(), record.begin(), record.end());
            std::size_t count = 0;
            if (!answers.take(5, &head) || (count = get32(head + 1)) > kMaxReplyCount || !answers.take(count, &body)) {
                check(!result, "a control call succeeded on a broken answer");
                lost = true;
            } else if (head[0] != 0) {
                check(!result, "a control call succeeded on a failed status");
            } else {
                const std::size_t kept = std::min(count, call.size);
                check(result && result.value() == kept, "a control call's count is not what fit of the answer");
                check(std::equal(body, body + kept, output.get()), "a control call's bytes are not the answer's");
            }
            const std::size_t reached = std::min<std::size_t>(count, call.size);
            check(std::all_of(output.get() + reached, output.get() + call.size,
                              [](std::uint8_t b) { return b == kUntouched; }),
                  "a control call wrote beyond the bytes the unit sent");
        } else {
            auto bytes = std::make_unique<std::uint8_t[]>(call.size);
            for (std::size_t b = 0; b < call.size; ++b)
                bytes[b] = static_cast<std::uint8_t>(b ^ i);
            const auto result = connection->write(std::span<const std::uint8_t>(bytes.get(), call.size));
            if (lost) {
                check(!result, "a write on a lost connection succeeded");
                continue;
            }
            frames.push_back('W');
            put32(frames, static_cast<std::uint32_t>(call.size));
            frames.insert(frames.end(), bytes.get(), bytes.get() + call.size);
            if (!answers.take(5, &head)) {
                check(!result, "a write succeeded on a broken answer");
                lost = true;
            } else if (head[0] != 0) {
                check(!result, "a write succeeded on a failed status");
            } else {
                check(result && result.value() == get32(head + 1), "a write's count is not the unit's");
            }
        }
    }
    connection.reset();
    check(receiveAll(unit) == frames, "the host's frames are not the calls it was given");
    ::close(unit);
    return 0;
}
