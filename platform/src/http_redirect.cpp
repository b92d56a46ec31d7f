#include "platform/http.h"

#include <algorithm>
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

std::string addressForDetail(std::string_view url)
{
    constexpr std::size_t kLongest = 200;
    std::string_view address = url.substr(0, url.find_first_of("?#"));
    std::string safe;
    const std::size_t authority = address.find("://");
    if (authority != std::string_view::npos) {
        const std::size_t hostStart = authority + 3;
        const std::size_t hostEnd = std::min(address.find('/', hostStart), address.size());
        const std::size_t at = address.substr(hostStart, hostEnd - hostStart).rfind('@');
        if (at != std::string_view::npos) {
            safe.append(address.substr(0, hostStart));
            address.remove_prefix(hostStart + at + 1);
        }
    }
    safe.append(address);
    const bool cut = safe.size() > kLongest;
    safe.resize(std::min(safe.size(), kLongest));
    for (char& c : safe) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x20 || code >= 0x7F || c == '"') {
            c = '?';
        }
    }
    return cut ? safe + "..." : safe;
}

} // namespace platform
