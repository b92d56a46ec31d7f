// The update request: the address the update run asks the server for a unit's data.

#include "WebDownload.h"

#include "MD5.h"
#include "build_settings.h"
#include "program_state.h"

#include "platform/code_pages.h"
#include "platform/regional.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

namespace updater {

namespace {

constexpr std::string_view kCheckPath = "/HalvoranCheck.cfm";

// Printable bytes that would end or change the serial's value in a query; controls, space
// and bytes above ASCII are escaped as well.
constexpr std::string_view kEscapedPrintables = "#%&+";

// A setting's value from the environment, or the empty text when it is not set.
std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The salt goes into the digest only: it is never sent, logged or shown.
std::string RequestSalt()
{
    std::string salt = Environment("HALVORAN_REQUEST_SALT");
    return salt.empty() ? build::kRequestSalt : salt;
}

// The characters of a UTF-8 text in reverse order; a character's bytes keep their order.
std::string ReversedText(const std::string& text)
{
    std::string reversed;
    reversed.reserve(text.size());
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        reversed.append(text, start, end - start);
        end = start;
    }
    return reversed;
}

bool TravelsAsIs(unsigned char byte)
{
    return byte > 0x20 && byte < 0x7F && kEscapedPrintables.find(static_cast<char>(byte)) == std::string_view::npos;
}

// The serial as the query carries it: its ANSI bytes, those a query cannot carry as %XX.
std::string QueryValue(const std::string& text)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string value;
    for (const char c : platform::utf8ToWindows1252(text)) {
        const auto byte = static_cast<unsigned char>(c);
        if (TravelsAsIs(byte)) {
            value += c;
        } else {
            value += '%';
            value += kDigits[byte >> 4];
            value += kDigits[byte & 0xF];
        }
    }
    return value;
}

// A uniform fraction in [0, 1) from a generator seeded anew from the clock: 24 random bits
// scaled, exact in single precision, so the draw can never round up to 1.
float RandomFraction()
{
    const auto now = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    std::seed_seq seed{static_cast<std::uint32_t>(now), static_cast<std::uint32_t>(now >> 32)};
    std::mt19937 generator(seed);
    return static_cast<float>(generator() >> 8) * 0x1p-24f;
}

// As the platform writes a single-precision number by default: seven significant digits at
// most, no trailing zeros, the user's decimal separator.
std::string SingleText(float value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 7);
    std::string out(text, result.ptr);
    if (const auto point = out.find('.'); point != std::string::npos) {
        out.replace(point, 1, platform::decimalSeparator());
    }
    return out;
}

} // namespace

std::string BuildRequestQuery()
{
    const std::string serial = strSerial;
    std::string token;
    {
        std::string digestInput = serial;
        digestInput += ReversedText(serial);
        digestInput += RequestSalt();
        MD5 digest;
        token = digest.DigestStrToHexStr(digestInput);
    }

    std::string query = "z=";
    query += token;
    query += "&s=";
    query += QueryValue(serial);
    query += "&b=";
    query += SingleText(RandomFraction());
    query += "&o=";
    query += std::to_string(intLanguage);
    return query;
}

std::string UpdateCheckAddress()
{
    std::string address = Environment("HALVORAN_UPDATE_URL");
    if (address.empty()) {
        address = build::kUpdateCheckAddress;
    }
    while (!address.empty() && address.back() == '/') {
        address.pop_back();
    }
    return address;
}

std::string RequestUrl()
{
    std::string url = UpdateCheckAddress();
    url += kCheckPath;
    url += '?';
    url += BuildRequestQuery();
    return url;
}

} // namespace updater
