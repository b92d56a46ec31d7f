#pragma once

// Where the user's locks and doors lie: the runtime folder the session gives the user when it is
// there and the user's alone, else a folder in the user's cache, made the user's alone.

#include <optional>
#include <string>

namespace platform::posix {

// Nothing when neither will do.
std::optional<std::string> lockFolder();

} // namespace platform::posix
