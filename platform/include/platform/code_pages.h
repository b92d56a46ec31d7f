#pragma once

// The ANSI code page is Windows-1252; the library's two Korean texts are code page 949.
// Conversions to and from UTF-8; bytes that have no mapping become '?'. As in the system's
// own table, every byte of the ANSI page is a character: 0x81, 0x8D, 0x8F, 0x90 and 0x9D are
// U+0081, U+008D, U+008F, U+0090 and U+009D, so any byte comes back from text unchanged.

#include <string>
#include <string_view>

namespace platform {

std::string windows1252ToUtf8(std::string_view bytes);
std::string utf8ToWindows1252(std::string_view text);
std::string cp949ToUtf8(std::string_view bytes);
std::string utf8ToCp949(std::string_view text);

// True when the bytes are UTF-8 as the standard has it: no overlong form, no surrogate, nothing
// beyond U+10FFFF and no sequence cut short. Text from outside is taken as UTF-8 only then.
bool isValidUtf8(std::string_view bytes);

} // namespace platform
