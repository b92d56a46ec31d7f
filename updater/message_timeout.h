#pragma once

// For unattended runs (demos, end-to-end tests): when HALVORAN_MESSAGE_TIMEOUT holds a number of
// seconds (fractions allowed, 0 for at once), every message box closes itself after that time
// as if OK had been pressed.

#include <cmath>
#include <cstdlib>
#include <optional>

namespace updater {

// The self-closing time in milliseconds; none when the variable is unset or not a number of
// seconds from 0 up.
inline std::optional<int> messageTimeoutMs()
{
    const char* value = std::getenv("HALVORAN_MESSAGE_TIMEOUT");
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    char* end = nullptr;
    const double seconds = std::strtod(value, &end);
    // A day is more than any unattended run waits; beyond it the value is a mistake.
    if (*end != '\0' || !std::isfinite(seconds) || seconds < 0 || seconds > 86400) {
        return std::nullopt;
    }
    return static_cast<int>(std::lround(seconds * 1000));
}

} // namespace updater
