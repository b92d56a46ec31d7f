/*
 * Turns each call into one request frame (a letter, a four-byte little-endian length and that many
 * bytes) and reads back a status byte and a four-byte count. control() and write() hold io_ from
 * the first byte sent to the last answer byte read, so the frames of two threads cannot
 * interleave. A failed exchange goes through lost(), which makes later calls fail early, while a
 * nonzero status leaves the connection usable.
 */
#include "framed_connection.h"

#include <algorithm>
#include <array>
#include <climits>

namespace platform::detail {
namespace {

constexpr std::size_t kRecordSize = 82;
// More data than any control transfer can carry: the unit has lost the framing or lies.
constexpr std::uint32_t kMaxReplyCount = 65536;

using Count = Result<std::uint32_t>;

void putLittleEndian(std::uint8_t* to, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        to[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t littleEndian(const std::uint8_t* from)
{
    // Each byte is widened before its shift; as a plain int, a high top byte would be shifted into
    // the sign bit.
    return static_cast<std::uint32_t>(from[0]) | static_cast<std::uint32_t>(from[1]) << 8 |
        static_cast<std::uint32_t>(from[2]) << 16 | static_cast<std::uint32_t>(from[3]) << 24;
}

} // namespace

Count FramedConnection::control(std::uint32_t code, std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
{
    // The frame below has room for exactly one record, so the copy into it relies on this size
    // check.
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
    // The clock starts once the lock is held, so time spent queued behind another call does not
    // count.
    const auto deadline = Clock::now() + replyDeadline_;
    std::array<std::uint8_t, 5> answer{};
    if (!sendAll(frame.data(), frame.size(), false, deadline) || !receiveAll(answer.data(), answer.size(), deadline)) {
        return lost();
    }
    const std::uint32_t count = littleEndian(&answer[1]);
    if (count > kMaxReplyCount) {
        return lost();
    }
    // Every data byte is read to keep the framing; only what fits reaches the caller.
    const std::size_t kept = std::min<std::size_t>(count, output.size());
    // With a count of 100 and room for 64, 64 bytes are stored, 36 are discarded and 64 is
    // returned.
    if (!receiveAll(output.data(), kept, deadline) || !discard(count - kept, deadline)) {
        return lost();
    }
    // The status is judged after the data is drained, so a stalled request still leaves the stream
    // at the start of the next answer.
    if (answer[0] != 0) {
        return Count::failure("the unit stalled the request");
    }
    return static_cast<std::uint32_t>(kept);
}

Count FramedConnection::write(std::span<const std::uint8_t> bytes)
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
    const auto deadline = Clock::now() + replyDeadline_;
    std::array<std::uint8_t, 5> answer{};
    // Header and bytes in one segment; without bytes nothing follows the header.
    if (!sendAll(header.data(), header.size(), !bytes.empty(), deadline) ||
        !sendAll(bytes.data(), bytes.size(), false, deadline) || !receiveAll(answer.data(), answer.size(), deadline)) {
        return lost();
    }
    if (answer[0] != 0) {
        return Count::failure("the unit refused the write");
    }
    return littleEndian(&answer[1]);
}

void FramedConnection::shutdown()
{
    // Must not take io_: lost() comes here with it held, and a call blocked on the stream holds it
    // too. The flag is set first so that the next call to get the lock sees it.
    dropped_ = true;
    endStream();
}

// After a failed or half-read frame the stream is out of step: nothing on it can be trusted.
Count FramedConnection::lost()
{
    shutdown();
    return Count::failure("the connection to the unit was lost");
}

bool FramedConnection::discard(std::size_t size, Clock::time_point deadline)
{
    std::array<std::uint8_t, 4096> sink;
    while (size > 0) {
        const std::size_t chunk = std::min(size, sink.size());
        if (!receiveAll(sink.data(), chunk, deadline)) {
            return false;
        }
        size -= chunk;
    }
    return true;
}

} // namespace platform::detail
