#pragma once

// What each system does for a sleep and shutdown block; the portable part keeps the object.

#include <cstdint>
#include <optional>
#include <string>

namespace platform::inhibit {

// A token for the block, or nothing (after a detail line saying why) where none could be taken.
std::optional<std::int64_t> take(const std::string& reason);
void drop(std::int64_t token);

} // namespace platform::inhibit
