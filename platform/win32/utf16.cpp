/*
 * Converts text between UTF-16 and byte encodings with the system's conversion calls. Each
 * conversion runs twice, first without a buffer to learn the length, then into a string of that
 * length. The plain conversions give an empty string on failure, just as for empty input; only the
 * exact ANSI one tells failure apart, with nullopt.
 */
#include "utf16.h"

#include <windows.h>

#include <climits>

namespace platform::win32 {

std::wstring toWide(unsigned codePage, std::string_view bytes)
{
    // The system call takes an int length and treats zero as an error, so both cases end here.
    if (bytes.empty() || bytes.size() > INT_MAX) {
        return {};
    }
    const int size = static_cast<int>(bytes.size());
    const int length = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), length);
    }
    return wide;
}

std::wstring toUtf16(std::string_view utf8)
{
    return toWide(CP_UTF8, utf8);
}

std::wstring fromAnsi(std::string_view ansi)
{
    return toWide(CP_ACP, ansi);
}

std::string toUtf8(std::wstring_view utf16)
{
    if (utf16.empty() || utf16.size() > INT_MAX) {
        return {};
    }
    const int size = static_cast<int>(utf16.size());
    // Lengths differ between the forms, hence the measuring call: "Ł" is one UTF-16 unit but two
    // bytes. The size is passed explicitly, so no terminator is needed or counted.
    const int length = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, utf8.data(), length, nullptr, nullptr);
    }
    return utf8;
}

std::optional<std::string> toAnsiExactly(std::wstring_view utf16)
{
    if (utf16.size() > INT_MAX) {
        return std::nullopt;
    }
    // Empty text converts exactly, but the call below would report its zero length as a failure.
    if (utf16.empty()) {
        return std::string();
    }
    const int size = static_cast<int>(utf16.size());
    // No best fit: "Ł" must not pass as "L", which names another file. A system whose ANSI page
    // is UTF-8 takes neither the flag nor the question; the comparison below still holds.
    const bool utf8System = GetACP() == CP_UTF8;
    const DWORD flags = utf8System ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL lossy = FALSE;
    BOOL* askLossy = utf8System ? nullptr : &lossy;
    const int length = WideCharToMultiByte(CP_ACP, flags, utf16.data(), size, nullptr, 0, nullptr, askLossy);
    if (length <= 0 || lossy) {
        return std::nullopt;
    }
    std::string ansi(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, flags, utf16.data(), size, ansi.data(), length, nullptr, askLossy);
    // Also catches what the flags cannot on a UTF-8 system: a lone surrogate is replaced by U+FFFD
    // there and comes back different.
    if (lossy || fromAnsi(ansi) != utf16) {
        return std::nullopt;
    }
    return ansi;
}

} // namespace platform::win32
