#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, wrapping at 2^32 like the Windows tick counter.
std::uint32_t tickCount();

} // namespace platform
