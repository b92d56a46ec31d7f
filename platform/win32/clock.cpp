/*
 * Gives the system's milliseconds since start, which wrap to zero after about 49.7 days.
 */
#include "platform/clock.h"

#include <windows.h>

namespace platform {

std::uint32_t tickCount()
{
    return GetTickCount();
}

} // namespace platform
