#pragma once

// Texts between the settings store's callers, who speak Windows-1252 bytes, and its file,
// which holds UTF-8.

#include "platform/code_pages.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace platform {

inline bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII is the same in both; skipping the converter keeps the common case cheap.
inline std::string ansiToFileText(std::string_view ansi)
{
    return isAscii(ansi) ? std::string(ansi) : windows1252ToUtf8(ansi);
}

inline std::string fileTextToAnsi(std::string_view text)
{
    return isAscii(text) ? std::string(text) : utf8ToWindows1252(text);
}

// True when the file's UTF-8 text brings the bytes back as they were.
inline bool roundTripsThroughFile(std::string_view ansi)
{
    return isAscii(ansi) || fileTextToAnsi(ansiToFileText(ansi)) == ansi;
}

} // namespace platform
