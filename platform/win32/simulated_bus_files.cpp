/*
 * Win32 file access for a folder of `.unit` files: listing the names, reading one file up to a
 * limit, and making the folder. Listing gives bare names and reading joins the folder on again, so
 * a listed name can be passed straight on. Nothing is kept between calls. A failure shows as an
 * empty list or nullopt, and making the folder reports nothing.
 */
#include "simulated_bus_folder.h"

#include "handles.h"

#include <windows.h>

#include <string>

namespace platform::simbus {

std::vector<std::string> listUnitFiles(const std::string& folder)
{
    std::vector<std::string> files;
    WIN32_FIND_DATAA entry{};
    const win32::FindHandle search(FindFirstFileA((folder + "\\*.unit").c_str(), &entry));
    if (!search) {
        return files;
    }
    do {
        if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
            files.emplace_back(entry.cFileName);
        }
    } while (FindNextFileA(search.get(), &entry));
    return files;
}

std::optional<std::string> readPlainFile(const std::string& folder, const std::string& file, std::size_t limit)
{
    const std::string path = folder + "\\" + file;
    // Not through a link, and a plain file only.
    const win32::FileHandle handle(CreateFileA(path.c_str(), GENERIC_READ,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle || GetFileType(handle.get()) != FILE_TYPE_DISK) {
        return std::nullopt;
    }
    // The string is cut to what was read, so an empty file gives an empty string, not nullopt. A
    // file longer than `limit` comes back as its first `limit` bytes with no sign of the rest.
    std::string content(limit, '\0');
    DWORD size = 0;
    if (!ReadFile(handle.get(), content.data(), static_cast<DWORD>(limit), &size, nullptr)) {
        return std::nullopt;
    }
    content.resize(size);
    return content;
}

void ensureBusFolder(const std::string& folder)
{
    // Only a missing parent leads on to the loop; other errors, a folder that already exists among
    // them, end here.
    if (CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() != ERROR_PATH_NOT_FOUND) {
        return;
    }
    for (std::size_t at = folder.find_first_of("\\/", 1); at != std::string::npos;
         at = folder.find_first_of("\\/", at + 1)) {
        CreateDirectoryA(folder.substr(0, at).c_str(), nullptr);
    }
    CreateDirectoryA(folder.c_str(), nullptr);
}

} // namespace platform::simbus
