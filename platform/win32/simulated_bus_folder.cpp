/*
 * Finds simulated units through the `.unit` files in a folder: the file name without its suffix is
 * the unit's name, the content its port. One function maps the whole folder, another looks up a
 * single name. Both check the name before the file is opened, and both read it through the same
 * helper, so they accept the same content.
 */
#include "../posix/simulated_bus_folder.h"

#include <windows.h>

#include <string>

namespace platform::posix {
namespace {

constexpr std::string_view kUnitSuffix = ".unit";
// A port and a line end; anything longer is not an announcement.
constexpr DWORD kMaxUnitFileSize = 16;

std::optional<std::uint16_t> readPortFile(const std::string& file)
{
    // Not through a link, and a plain file only.
    HANDLE handle = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    // One byte more than the limit makes an overlong file show: of 20 bytes 17 are read, which is
    // over 16, so the file is refused and not parsed by its beginning.
    char content[kMaxUnitFileSize + 1];
    DWORD size = 0;
    const bool plainFile = GetFileType(handle) == FILE_TYPE_DISK;
    const bool read = plainFile && ReadFile(handle, content, sizeof content, &size, nullptr);
    // The handle has no owner object, so it is closed before the first return that follows the
    // open.
    CloseHandle(handle);
    if (!read || size > kMaxUnitFileSize) {
        return std::nullopt;
    }
    return parseUnitPort(std::string_view(content, size));
}

} // namespace

std::map<std::string, std::uint16_t> scanBusFolder(const std::string& folder)
{
    std::map<std::string, std::uint16_t> units;
    WIN32_FIND_DATAA entry{};
    HANDLE search = FindFirstFileA((folder + "\\*.unit").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return units;
    }
    do {
        const std::string_view file = entry.cFileName;
        // The search ignores case but ends_with does not: "a.UNIT" is found and then skipped.
        // `continue` still evaluates the loop's condition, so the search moves on.
        if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
            !file.ends_with(kUnitSuffix)) {
            continue;
        }
        const std::string name(file.substr(0, file.size() - kUnitSuffix.size()));
        if (!isValidUnitName(name)) {
            continue;
        }
        if (const auto port = readPortFile(folder + "\\" + std::string(file))) {
            units.emplace(name, *port);
        }
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return units;
}

std::optional<std::uint16_t> readUnitPort(const std::string& folder, const std::string& name)
{
    if (!isValidUnitName(name)) {
        return std::nullopt;
    }
    return readPortFile(folder + "\\" + name + std::string(kUnitSuffix));
}

void ensureBusFolder(const std::string& folder)
{
    if (CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() != ERROR_PATH_NOT_FOUND) {
        return;
    }
    // Makes each parent in turn: "C:\a\b" tries "C:", then "C:\a", and the call after the loop
    // makes the whole path. Parents that exist merely fail. Starting at 1 passes over a leading
    // separator, whose prefix would be empty.
    for (std::size_t at = folder.find_first_of("\\/", 1); at != std::string::npos;
         at = folder.find_first_of("\\/", at + 1)) {
        CreateDirectoryA(folder.substr(0, at).c_str(), nullptr);
    }
    CreateDirectoryA(folder.c_str(), nullptr);
}

} // namespace platform::posix
