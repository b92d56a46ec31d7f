#include "platform/http.h"

#include <cctype>
#include <string>

namespace platform {
namespace {

// The scheme of an absolute URL in lower case; empty for a relative reference, which keeps the
// scheme of the URL it is taken against.
std::string schemeOf(std::string_view address)
{
    // As URL parsers read it: control bytes and spaces in front are dropped, and tabs and line
    // breaks anywhere, so "\fhttp:" and "ht\ttp:" are http too.
    while (!address.empty() && static_cast<unsigned char>(address.front()) <= 0x20) {
        address.remove_prefix(1);
    }
    std::string url;
    for (const char c : address) {
        if (c != '\t' && c != '\r' && c != '\n') {
            url += c;
        }
    }
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url.front()))) {
        return {};
    }
    std::string scheme;
    for (const char c : std::string_view(url).substr(0, colon)) {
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
