#include "shell_control.h"

#include "text.h"

#include <windows.h>
#include <shellapi.h>

namespace updater::win32 {

void ShellControl::openWebPage(const std::string& url)
{
    // Only web addresses: whatever else a setting might name is not the shell's to start.
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
        return;
    }
    ShellExecuteA(nullptr, "open", toAnsi(url).c_str(), nullptr, nullptr, SW_SHOWDEFAULT);
}

void ShellControl::openFile(const std::string& path)
{
    // The file's own program by its kind; the wide call, since the path may hold any character.
    ShellExecuteW(nullptr, L"open", widen(path).c_str(), nullptr, nullptr, SW_SHOWDEFAULT);
}

} // namespace updater::win32
