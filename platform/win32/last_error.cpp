/*
 * Looks a Windows error code up in the system's message tables, trims the text and puts the
 * caller's words in front, keeping the code itself in the Error.
 */
#include "last_error.h"

#include "utf16.h"

#include <windows.h>

namespace platform::win32 {

Error systemError(unsigned long code, const std::string& what)
{
    wchar_t text[256] = {};
    DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // WinINet's codes (12001 to 12192) have their texts in its own module.
    const HMODULE wininet = code >= 12000 && code < 13000 ? GetModuleHandleW(L"wininet.dll") : nullptr;
    if (wininet != nullptr) {
        flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
    // A code without a text gives length 0, so the description starts out empty and gets the
    // fallback below.
    const DWORD length = FormatMessageW(flags, wininet, code, 0, text, sizeof text / sizeof *text, nullptr);
    std::string description = toUtf8(std::wstring_view(text, length));
    // System messages end in a line break, which would otherwise stay inside the finished
    // description.
    while (!description.empty() &&
           (description.back() == '\n' || description.back() == '\r' || description.back() == ' ')) {
        description.pop_back();
    }
    if (description.empty()) {
        description = "system error";
    }
    if (!what.empty()) {
        description = what + ": " + description;
    }
    return {static_cast<int>(code), std::move(description), ErrorSource::Windows};
}

} // namespace platform::win32
