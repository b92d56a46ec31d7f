#include "platform/environment.h"

#include "utf16.h"

#include <windows.h>

namespace platform {

std::string environmentVariable(const char* name)
{
    const std::wstring wideName = win32::toUtf16(name);
    std::wstring value(256, L'\0');
    for (;;) {
        const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            return {};
        }
        if (length < value.size()) {
            value.resize(length);
            return win32::toUtf8(value);
        }
        // Too small: the length asked for counts the terminating zero. The value may grow
        // meanwhile, so ask again.
        value.assign(length, L'\0');
    }
}

} // namespace platform
