#include "platform/http.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

int secondsFromEnvironment(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr) {
        return fallback;
    }
    int seconds = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, seconds);
    return error == std::errc{} && stop == end && seconds > 0 ? seconds : fallback;
}

} // namespace

HttpTimeouts httpTimeoutsFromEnvironment()
{
    const HttpTimeouts defaults;
    return {secondsFromEnvironment("HALVORAN_HTTP_CONNECT_TIMEOUT", defaults.connectSeconds),
            secondsFromEnvironment("HALVORAN_HTTP_STALL_TIMEOUT", defaults.stallSeconds)};
}

} // namespace platform
