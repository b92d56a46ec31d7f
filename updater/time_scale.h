#pragma once

// A test-only compression of the program's time. HALVORAN_TIME_SCALE, a decimal number above 0
// and at most 1, shortens every designed wait and timer interval of the program by that factor,
// so that end-to-end runs and a soak take minutes instead of hours. Time-outs of transfers (HTTP,
// the unit's USB calls) are not waits of the program and keep their length: they guard against
// a peer, not pace the user.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

// The factor a HALVORAN_TIME_SCALE text asks for; none unless it is a decimal number (digits
// with at most one point, no sign, no exponent) above 0 and at most 1.
std::optional<double> ParseTimeScale(std::string_view text);

// The factor in effect: HALVORAN_TIME_SCALE, read at the first call; 1 when it is unset or
// empty, and 1 with a notice when it cannot be used.
double TimeScale();
// Replaces the factor in effect. For tests: the setting itself is read once per process.
void SetTimeScale(double scale);

// A designed duration shortened by the factor in effect. Anything above 0 stays at least 1 ms,
// so that a scaled timer still waits for the event loop and a scaled wait still waits.
std::uint32_t ScaledMilliseconds(std::uint32_t ms);

// The factor as the trace writes it, in plain decimals: 0.02.
std::string TimeScaleText(double scale);

} // namespace updater
