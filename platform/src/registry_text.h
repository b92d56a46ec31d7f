#pragma once

// Texts between the settings store's callers, who speak Windows-1252 bytes, and its file,
// which holds the same bytes, or UTF-8 when it says so.

#include "platform/code_pages.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII is the same in both; skipping the converter keeps the common case cheap.
inline std::string ansiToFileText(std::string_view ansi, bool utf8)
{
    return !utf8 || isAscii(ansi) ? std::string(ansi) : windows1252ToUtf8(ansi);
}

// Nothing when a character of the file's text has no Windows-1252 byte: it would come back as
// '?', and be written back so.
inline std::optional<std::string> fileTextToAnsi(std::string_view text, bool utf8)
{
    if (!utf8 || isAscii(text)) {
        return std::string(text);
    }
    std::string ansi = utf8ToWindows1252(text);
    if (windows1252ToUtf8(ansi) != text) {
        return std::nullopt;
    }
    return ansi;
}

// True when a UTF-8 file's text brings the bytes back as they were.
inline bool roundTripsThroughFile(std::string_view ansi)
{
    return isAscii(ansi) || fileTextToAnsi(ansiToFileText(ansi, true), true) == ansi;
}

} // namespace platform
