#pragma once

// The ANSI code page is Windows-1252; the library's two Korean texts are code page 949.
// Conversions to and from UTF-8; bytes that have no mapping become '?'.

#include <string>
#include <string_view>

namespace platform {

std::string windows1252ToUtf8(std::string_view bytes);
std::string utf8ToWindows1252(std::string_view text);
std::string cp949ToUtf8(std::string_view bytes);
std::string utf8ToCp949(std::string_view text);

} // namespace platform
