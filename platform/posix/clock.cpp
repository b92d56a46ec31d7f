#include "platform/clock.h"

#include <ctime>

namespace platform {

std::uint32_t tickCount()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto ms =
        static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
    // Callers compare ticks by unsigned subtraction, which survives the wrap.
    return static_cast<std::uint32_t>(ms);
}

} // namespace platform
