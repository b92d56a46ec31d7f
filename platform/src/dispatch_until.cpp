#include "platform/messages.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>

namespace platform {

bool dispatchUntil(const std::function<bool()>& done, std::uint32_t timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // done() can turn true without anyone waking us, so no single wait may be long.
    constexpr auto kPollInterval = std::chrono::milliseconds(5);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        dispatchPending();
        if (done()) {
            return true;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            return false;
        }
        const auto slice = std::min<Clock::duration>(deadline - now, kPollInterval);
        waitForPending(static_cast<std::uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
    }
}

} // namespace platform
