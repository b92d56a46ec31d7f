/*
 * Converts between the program's UTF-8 and the encodings of the Windows calls. Conversions run
 * twice, first to measure and then to fill a string of that size, and both cuts to a maximum
 * length start from the UTF-16 form that widen() makes.
 */
#include "text.h"

#include <windows.h>

namespace updater::win32 {

std::wstring widen(const std::string& utf8)
{
    if (utf8.empty()) {
        return {};
    }
    // The explicit size, in place of -1, keeps a terminating zero out of the count and lets zeros
    // inside the text through.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::wstring widenCut(const std::string& utf8, std::size_t maxUnits)
{
    std::wstring wide = widen(utf8);
    if (wide.size() > maxUnits) {
        // With maxUnits 63 and a high surrogate at index 62, its other half would be cut off, so
        // 62 units are kept.
        const bool splitsPair = maxUnits > 0 && wide[maxUnits - 1] >= 0xD800 && wide[maxUnits - 1] <= 0xDBFF;
        wide.resize(splitsPair ? maxUnits - 1 : maxUnits);
    }
    return wide;
}

std::string narrow(const std::wstring& utf16)
{
    if (utf16.empty()) {
        return {};
    }
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), utf8.data(), length, nullptr,
                        nullptr);
    return utf8;
}

std::string toAnsi(const std::string& utf8, std::size_t maxBytes)
{
    std::wstring wide = widen(utf8);
    // Characters come off the end until the rest fits: a double-byte code page must not lose
    // half a character.
    for (;;) {
        const int length =
            WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
        // With a limit of 3 bytes, two double-byte characters measure 4, so one is dropped and 2
        // bytes come back. The default limit is never exceeded, and an empty text ends the loop
        // whatever the limit.
        if (static_cast<std::size_t>(length) <= maxBytes || wide.empty()) {
            std::string ansi(static_cast<std::size_t>(length), '\0');
            WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), ansi.data(), length, nullptr,
                                nullptr);
            return ansi;
        }
        // A low surrogate is the second half of a pair, so its first half has to go with it.
        const bool secondHalf = wide.back() >= 0xDC00 && wide.back() <= 0xDFFF;
        wide.pop_back();
        if (secondHalf && !wide.empty()) {
            wide.pop_back();
        }
    }
}

} // namespace updater::win32
