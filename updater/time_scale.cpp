/*
 * Reads the time factor from the environment and shortens durations by it. The factor lives in one
 * static inside Current(), filled from the environment on first use; TimeScale() and
 * SetTimeScale() both go through it, and ScaledMilliseconds() asks TimeScale() on each call, so a
 * replaced factor affects only durations computed afterwards.
 */
#include "time_scale.h"

#include "platform/notices.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace updater {

namespace {

constexpr const char* kVariable = "HALVORAN_TIME_SCALE";

double FromEnvironment()
{
    const char* text = std::getenv(kVariable);
    if (text == nullptr || *text == '\0') {
        return 1;
    }
    if (const auto scale = ParseTimeScale(text)) {
        return *scale;
    }
    platform::notice(std::string(kVariable) + ": \"" + text +
                     "\" is not a decimal number greater than 0 and at most 1; using 1.");
    return 1;
}

double& Current()
{
    static double scale = FromEnvironment();
    return scale;
}

} // namespace

std::optional<double> ParseTimeScale(std::string_view text)
{
    // from_chars alone would also take "inf", "nan" and a minus sign; and unlike strtod it
    // ignores the locale, which Qt sets from the user's.
    const bool digitsAndOnePoint = std::count(text.begin(), text.end(), '.') <= 1 &&
        std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) &&
        std::any_of(text.begin(), text.end(), [](char c) { return c != '.'; });
    if (!digitsAndOnePoint) {
        return std::nullopt;
    }
    double scale = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), scale, std::chars_format::fixed);
    // Refuses a number too small for a double as well as 0 and 1.5; "0.02" and "1" pass.
    if (error != std::errc() || end != text.data() + text.size() || !(scale > 0 && scale <= 1)) {
        return std::nullopt;
    }
    return scale;
}

double TimeScale()
{
    return Current();
}

void SetTimeScale(double scale)
{
    Current() = scale;
}

std::uint32_t ScaledMilliseconds(std::uint32_t ms)
{
    if (ms == 0) {
        return 0;
    }
    const double scaled = std::round(ms * TimeScale());
    // At 0.02, 10 ms gives 0.2, which rounds to 0 and is lifted to 1. The upper bound keeps the
    // conversion defined for a large factor from SetTimeScale(), which checks no range.
    return static_cast<std::uint32_t>(std::clamp(scaled, 1.0, double{UINT32_MAX}));
}

std::string TimeScaleText(double scale)
{
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, scale, std::chars_format::fixed);
    // to_chars writes no terminating zero, hence the end pointer.
    return error == std::errc() ? std::string(text, end) : std::string("?");
}

} // namespace updater
