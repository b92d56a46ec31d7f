/*
 * Moves whole blocks over a socket by repeating a wait and a partial transfer until every byte is
 * through. One deadline covers the entire block, so slow progress does not extend it. After a
 * false return, part of the block may already have been moved.
 */
#include "socket_connection.h"

#include <algorithm>

namespace platform::simbus {

bool SocketConnection::sendAll(const std::uint8_t* data, std::size_t size, bool more, Clock::time_point deadline)
{
    while (size > 0) {
        if (!ready(false, deadline)) {
            return false;
        }
        const std::ptrdiff_t n = sendSome(data, size, more);
        if (n < 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool SocketConnection::receiveAll(std::uint8_t* data, std::size_t size, Clock::time_point deadline)
{
    while (size > 0) {
        if (!ready(true, deadline)) {
            return false;
        }
        const std::ptrdiff_t n = receiveSome(data, size);
        if (n < 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool SocketConnection::ready(bool reading, Clock::time_point deadline) const
{
    for (;;) {
        // Rounded up, so that a remaining 0.4 ms still gives a wait of 1 ms instead of counting as
        // expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        // The cap of one minute keeps the count within int; a wait without an outcome goes round
        // again with the time left.
        if (const auto outcome = waitOnce(reading, static_cast<int>(std::min<long long>(left, 60000)))) {
            return *outcome;
        }
    }
}

} // namespace platform::simbus
