#include "platform/process.h"

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <utility>

namespace platform {

std::string programFolder()
{
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    std::string folder(path, length);
    const auto slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

Result<std::vector<std::string>> runningProcessNames()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return Result<std::vector<std::string>>::failure("no process snapshot (error " +
                                                         std::to_string(GetLastError()) + ")");
    }
    std::vector<std::string> names;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        // Wine may show a process that is still starting with no name, or with its folder.
        std::string name = entry.szExeFile;
        const auto slash = name.find_last_of("\\/");
        if (slash != std::string::npos) {
            name.erase(0, slash + 1);
        }
        if (!name.empty()) {
            names.push_back(std::move(name));
        }
    }
    CloseHandle(snapshot);
    return names;
}

} // namespace platform
