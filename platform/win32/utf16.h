#pragma once

// The layer's texts, paths among them, are UTF-8; the system's wide calls take UTF-16. The
// ANSI calls would pass every name through the system's code page, which lacks most of the
// world's letters.

#include <optional>
#include <string>
#include <string_view>

namespace platform::win32 {

// Bytes in the code page given (a Windows code page number), as UTF-16.
std::wstring toWide(unsigned codePage, std::string_view bytes);
std::wstring toUtf16(std::string_view utf8);
std::string toUtf8(std::wstring_view utf16);

// A text in the system's ANSI code page.
std::wstring fromAnsi(std::string_view ansi);
// The text in the system's ANSI code page, only when it converts back unchanged.
std::optional<std::string> toAnsiExactly(std::wstring_view utf16);

} // namespace platform::win32
