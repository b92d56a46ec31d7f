#pragma once

// The forms speak UTF-8 with CR LF line breaks; the windows speak UTF-16, and the shell's ANSI
// calls the system's code page.

#include <string>

namespace updater::win32 {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);
// At most maxUnits UTF-16 units of the text, never half a surrogate pair.
std::wstring widenCut(const std::string& utf8, std::size_t maxUnits);
// In the system's ANSI code page; characters it lacks become '?'. At most maxBytes bytes,
// never cut inside a character.
std::string toAnsi(const std::string& utf8, std::size_t maxBytes = std::string::npos);

} // namespace updater::win32
