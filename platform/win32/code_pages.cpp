#include "platform/code_pages.h"

#include "utf16.h"

#include <windows.h>

#include <climits>
#include <cstdint>
#include <string>

namespace platform {
namespace {

constexpr UINT kAnsi = 1252;
constexpr UINT kKorean = 949;

std::string fromWide(UINT codePage, const std::wstring& wide)
{
    if (wide.empty()) {
        return {};
    }
    // No best fit: a character without a mapping becomes '?', not a look-alike.
    const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const char* fallback = codePage == CP_UTF8 ? nullptr : "?";
    const int size = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0, fallback, nullptr);
    std::string bytes(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        WideCharToMultiByte(codePage, flags, wide.data(), size, bytes.data(), length, fallback, nullptr);
    }
    return bytes;
}

// The system's decoder differs between versions in how much a broken sequence swallows; this
// one turns each broken sequence into exactly one replacement, and keeps what follows.
// Characters beyond the BMP have no place in either target page, so they become one
// replacement too, not a surrogate pair that would give two.
std::wstring utf8ToWide(std::string_view text)
{
    constexpr wchar_t kReplacement = 0xFFFD;
    std::wstring wide;
    wide.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at++]);
        if (lead < 0x80) {
            wide += static_cast<wchar_t>(lead);
            continue;
        }
        const int length = lead >= 0xC0 && lead < 0xE0 ? 2
            : lead >= 0xE0 && lead < 0xF0              ? 3
            : lead >= 0xF0 && lead < 0xF8              ? 4
                                                       : 1;
        std::uint32_t code = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        int taken = 1;
        while (taken < length && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
            code = code << 6 | (static_cast<unsigned char>(text[at++]) & 0x3F);
            ++taken;
        }
        constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        const bool valid = length > 1 && taken == length && code >= kSmallest[length] && code < 0x10000 &&
            !(code >= 0xD800 && code < 0xE000);
        wide += valid ? static_cast<wchar_t>(code) : kReplacement;
    }
    return wide;
}

} // namespace

std::string windows1252ToUtf8(std::string_view bytes)
{
    // The system's table gives 0x81, 0x8D, 0x8F, 0x90 and 0x9D the C1 controls of the same
    // number, and takes them back even without best fit: every byte survives the way through
    // text, as a serial number's character must.
    return fromWide(CP_UTF8, win32::toWide(kAnsi, bytes));
}

std::string utf8ToWindows1252(std::string_view text)
{
    return fromWide(kAnsi, utf8ToWide(text));
}

std::string cp949ToUtf8(std::string_view bytes)
{
    // The system gives bytes outside the page private-use characters; they have no character.
    std::wstring wide = win32::toWide(kKorean, bytes);
    for (wchar_t& c : wide) {
        if (c >= 0xE000 && c <= 0xF8FF) {
            c = L'?';
        }
    }
    return fromWide(CP_UTF8, wide);
}

std::string utf8ToCp949(std::string_view text)
{
    return fromWide(kKorean, utf8ToWide(text));
}

} // namespace platform
