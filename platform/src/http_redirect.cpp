#include "platform/http.h"

#include <cctype>

namespace platform {
namespace {

// The scheme of an absolute URL in lower case; empty for a relative reference, which keeps the
// scheme of the URL it is taken against.
std::string schemeOf(std::string_view url)
{
    while (!url.empty() && (url.front() == ' ' || url.front() == '\t')) {
        url.remove_prefix(1);
    }
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0
        || !std::isalpha(static_cast<unsigned char>(url.front()))) {
        return {};
    }
    std::string scheme;
    for (const char c : url.substr(0, colon)) {
        const auto code = static_cast<unsigned char>(c);
        if (!std::isalnum(code) && c != '+' && c != '-' && c != '.') {
            return {}; // a colon after a path begins, as in "a/b:c"
        }
        scheme += static_cast<char>(std::tolower(code));
    }
    return scheme;
}

} // namespace

bool isHttpsDowngrade(std::string_view from, std::string_view location)
{
    if (schemeOf(from) != "https") {
        return false;
    }
    const std::string to = schemeOf(location);
    return !to.empty() && to != "https";
}

} // namespace platform
