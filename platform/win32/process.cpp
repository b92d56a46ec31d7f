#include "platform/process.h"

#include "handles.h"
#include "last_error.h"
#include "utf16.h"

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <optional>
#include <utility>
#include <vector>

namespace platform {
namespace {

using win32::FileHandle;
using win32::ObjectHandle;

// The token user's SID of a process, as bytes; nothing when the system will not show it (another
// user's process, or one of higher integrity).
std::optional<std::vector<BYTE>> ownerOf(DWORD processId)
{
    const ObjectHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    HANDLE token = nullptr;
    if (!process || !OpenProcessToken(process.get(), TOKEN_QUERY, &token)) {
        return std::nullopt;
    }
    const ObjectHandle tokenOwner(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) {
        return std::nullopt;
    }
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        return std::nullopt;
    }
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    if (!IsValidSid(sid)) {
        return std::nullopt;
    }
    const auto* bytes = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

std::optional<DWORD> sessionOf(DWORD processId)
{
    DWORD session = 0;
    if (!ProcessIdToSessionId(processId, &session)) {
        return std::nullopt;
    }
    return session;
}

// Another user's process is of another session (fast user switching) and hides its token; a copy
// of the user's own that runs elevated hides it too, but runs in the user's session.
bool ownedByUser(DWORD processId, const std::optional<std::vector<BYTE>>& user, const std::optional<DWORD>& session)
{
    if (const auto owner = ownerOf(processId)) {
        return user && *owner == *user;
    }
    const auto theirs = sessionOf(processId);
    return session && theirs && *theirs == *session;
}

} // namespace

std::string programFolder()
{
    // Long paths and folders named outside the ANSI code page both need the wide call.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        if (path.size() >= 0x8000) {
            return {};
        }
        path.resize(path.size() * 2); // cut short: try again with more room
    }
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::string() : win32::toUtf8(std::wstring_view(path).substr(0, slash));
}

Result<std::vector<RunningProcess>> runningProcesses()
{
    const FileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        return Result<std::vector<RunningProcess>>::failure(win32::systemError(GetLastError(), "no process snapshot"));
    }
    const DWORD self = GetCurrentProcessId();
    const auto user = ownerOf(self);
    const auto session = sessionOf(self);
    std::vector<RunningProcess> processes;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot.get(), &entry); more; more = Process32Next(snapshot.get(), &entry)) {
        // Wine may show a process that is still starting with no name, or with its folder.
        std::string name = entry.szExeFile;
        const auto slash = name.find_last_of("\\/");
        if (slash != std::string::npos) {
            name.erase(0, slash + 1);
        }
        if (!name.empty()) {
            processes.push_back({std::move(name), ownedByUser(entry.th32ProcessID, user, session)});
        }
    }
    return processes;
}

} // namespace platform
