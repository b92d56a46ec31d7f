/*
 * Reads the HTTP limits from environment variables, each falling back to its own default.
 */
#include "platform/http.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

int numberFromEnvironment(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr) {
        return fallback;
    }
    int number = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, number);
    // The whole text must be a positive number that fits an int: "30" gives 30, while "30s", "
    // 30", "0", "-5" and an empty text give the fallback.
    return error == std::errc{} && stop == end && number > 0 ? number : fallback;
}

} // namespace

HttpTimeouts httpTimeoutsFromEnvironment()
{
    const HttpTimeouts defaults;
    return {numberFromEnvironment("HALVORAN_HTTP_CONNECT_TIMEOUT", defaults.connectSeconds),
            numberFromEnvironment("HALVORAN_HTTP_STALL_TIMEOUT", defaults.stallSeconds),
            numberFromEnvironment("HALVORAN_HTTP_DEADLINE", defaults.deadlineSeconds),
            numberFromEnvironment("HALVORAN_HTTP_MIN_RATE", defaults.leastBytesPerSecond)};
}

} // namespace platform
