#pragma once

// The user's home folder: $HOME when it is set, else the one the user database gives the user the
// process runs as (the one whose files it makes). Empty when neither says; each caller has its own
// fallback.

#include <string>

namespace platform::posix {

std::string homeFolder();

} // namespace platform::posix
