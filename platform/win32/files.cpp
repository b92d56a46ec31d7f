#include "platform/files.h"

#include <windows.h>

#include <string>

namespace platform {
namespace {

FileError lastError()
{
    const DWORD number = GetLastError();
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, number,
                                        0, text, sizeof text, nullptr);
    std::string description(text, length);
    while (!description.empty() && (description.back() == '\n' || description.back() == '\r')) {
        description.pop_back();
    }
    return {static_cast<int>(number), description};
}

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

} // namespace

void makePrivateFolder(const std::string& folder)
{
    // Each missing folder on the way down, from the top; the user's profile already keeps
    // its folders private, so the default security is the private one.
    for (std::size_t at = 0; at <= folder.size(); ++at) {
        if (at == folder.size() || (at > 0 && isSeparator(folder[at]) && folder[at - 1] != ':')) {
            const std::string part = folder.substr(0, at);
            if (!part.empty() && !isSeparator(part.back())) {
                CreateDirectoryA(part.c_str(), nullptr);
            }
        }
    }
}

std::optional<FileError> deleteFileInFolder(const std::string& folder, const std::string& name)
{
    const DWORD folderAttributes = GetFileAttributesA(folder.c_str());
    if (folderAttributes != INVALID_FILE_ATTRIBUTES && (folderAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return FileError{ERROR_ACCESS_DENIED, "the folder is a link"};
    }
    std::string path = folder;
    if (!path.empty() && !isSeparator(path.back())) {
        path += '\\';
    }
    path += name;
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return std::nullopt;
        }
    }
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileA(path.c_str())) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            return std::nullopt;
        }
        return lastError();
    }
    return std::nullopt;
}

} // namespace platform
