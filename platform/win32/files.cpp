// Handles opened on reparse points themselves, never through them: a junction or a symbolic
// link in the folder's place or in a file's place is refused or deleted, never followed.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600 // SetFileInformationByHandle
#endif

#include "platform/files.h"

#include "handles.h"
#include "last_error.h"
#include "utf16.h"

#include <windows.h>

#include <string>

namespace platform {
namespace {

// Large enough that a download's small reads and the records' 14 bytes cost few system calls.
constexpr std::size_t kGatherSize = 64 * 1024;

FileError errorOf(DWORD number)
{
    return win32::systemError(number);
}

FileError lastError()
{
    return errorOf(GetLastError());
}

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

// A name inside the folder, never a way out of it.
bool isPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/:") == std::string::npos;
}

using win32::FileHandle;

bool writeAll(HANDLE handle, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const DWORD piece = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handle, bytes, piece, &written, nullptr)) {
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

// The handle's attributes, or nothing (with the reason kept) when it has none to give.
bool attributesOf(HANDLE handle, DWORD& attributes)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information)) {
        return false;
    }
    attributes = information.dwFileAttributes;
    return true;
}

} // namespace

std::string privateFolderFor(const std::string& folder)
{
    // Each missing folder on the way down, from the top; the user's profile already keeps
    // its folders private, so the default security is the private one. A folder that is there
    // keeps its security as it is.
    for (std::size_t at = 0; at <= folder.size(); ++at) {
        if (at == folder.size() || (at > 0 && isSeparator(folder[at]) && folder[at - 1] != ':')) {
            const std::string part = folder.substr(0, at);
            if (!part.empty() && !isSeparator(part.back())) {
                CreateDirectoryW(win32::toUtf16(part).c_str(), nullptr);
            }
        }
    }
    std::string path = folder;
    while (path.size() > 3 && isSeparator(path.back())) {
        path.pop_back();
    }
    return path;
}

struct WorkingFile::State {
    FileHandle handle;
    FileError error{};
    std::string gathered;

    // Opens a plain file, never through a reparse point in its place nor a folder or a device.
    void openPlain(const std::string& path, DWORD access, DWORD share, DWORD disposition)
    {
        handle.reset(CreateFileW(win32::toUtf16(path).c_str(), access, share, nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!handle) {
            error = lastError();
            return;
        }
        DWORD attributes = 0;
        if (!attributesOf(handle.get(), attributes)) {
            error = lastError();
            handle.reset();
        } else if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY) ||
                   GetFileType(handle.get()) != FILE_TYPE_DISK) {
            error = errorOf(ERROR_CANT_ACCESS_FILE);
            handle.reset();
        }
    }

    bool flush()
    {
        if (gathered.empty()) {
            return true;
        }
        const bool written = writeAll(handle.get(), gathered.data(), gathered.size());
        if (!written) {
            error = lastError();
        }
        gathered.clear();
        return written;
    }
};

WorkingFile::WorkingFile() : state_(std::make_unique<State>())
{
}

WorkingFile::~WorkingFile()
{
    if (*this) {
        state_->flush();
    }
}

WorkingFile::WorkingFile(WorkingFile&& other) noexcept = default;
WorkingFile& WorkingFile::operator=(WorkingFile&& other) noexcept = default;

WorkingFile::operator bool() const
{
    return state_ && static_cast<bool>(state_->handle);
}

std::optional<std::size_t> WorkingFile::read(std::span<char> buffer)
{
    if (!*this) {
        return std::nullopt;
    }
    const DWORD wanted = buffer.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(buffer.size());
    DWORD count = 0;
    if (!ReadFile(state_->handle.get(), buffer.data(), wanted, &count, nullptr)) {
        state_->error = lastError();
        return std::nullopt;
    }
    return static_cast<std::size_t>(count);
}

bool WorkingFile::write(std::string_view bytes)
{
    if (!*this) {
        return false;
    }
    State& state = *state_;
    if (state.gathered.size() + bytes.size() > kGatherSize && !state.flush()) {
        return false;
    }
    if (bytes.size() >= kGatherSize) {
        if (!writeAll(state.handle.get(), bytes.data(), bytes.size())) {
            state.error = lastError();
            return false;
        }
        return true;
    }
    if (state.gathered.capacity() < kGatherSize) {
        state.gathered.reserve(kGatherSize);
    }
    state.gathered.append(bytes);
    return true;
}

std::optional<std::uint64_t> WorkingFile::size()
{
    if (!*this || !state_->flush()) {
        return std::nullopt;
    }
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(state_->handle.get(), &length)) {
        state_->error = lastError();
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(length.QuadPart);
}

bool WorkingFile::flush()
{
    return *this && state_->flush();
}

bool WorkingFile::close()
{
    if (!*this) {
        return false;
    }
    bool closed = state_->flush();
    if (!CloseHandle(state_->handle.release()) && closed) {
        state_->error = lastError();
        closed = false;
    }
    return closed;
}

const FileError& WorkingFile::error() const
{
    static const FileError none{};
    return state_ ? state_->error : none;
}

struct WorkingFolder::State {
    // Held without delete sharing, so the folder cannot be renamed away or replaced meanwhile.
    FileHandle handle;
    std::string prefix; // the folder's path with its trailing separator
    FileError error{};

    // A plain file of the folder opened with the access and disposition, or its failure.
    WorkingFile open(const std::string& name, DWORD access, DWORD share, DWORD disposition) const
    {
        WorkingFile file;
        if (!handle) {
            file.state_->error = error;
            return file;
        }
        if (!isPlainName(name)) {
            file.state_->error = errorOf(ERROR_INVALID_NAME);
            return file;
        }
        file.state_->openPlain(prefix + name, access, share, disposition);
        return file;
    }
};

WorkingFile openFileForReading(const std::string& path)
{
    WorkingFile file;
    file.state_->openPlain(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    return file;
}

WorkingFolder::WorkingFolder(const std::string& folder) : state_(std::make_unique<State>())
{
    std::string path = folder;
    while (path.size() > 3 && isSeparator(path.back())) {
        path.pop_back();
    }
    state_->handle.reset(CreateFileW(win32::toUtf16(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!state_->handle) {
        state_->error = lastError();
        return;
    }
    DWORD attributes = 0;
    if (!attributesOf(state_->handle.get(), attributes)) {
        state_->error = lastError();
    } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        state_->error = FileError{ERROR_ACCESS_DENIED, "the folder is a link"};
    } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        state_->error = errorOf(ERROR_DIRECTORY);
    } else {
        state_->prefix = path;
        if (!isSeparator(state_->prefix.back())) {
            state_->prefix += '\\';
        }
        return;
    }
    state_->handle.reset();
}

WorkingFolder::~WorkingFolder() = default;
WorkingFolder::WorkingFolder(WorkingFolder&& other) noexcept = default;
WorkingFolder& WorkingFolder::operator=(WorkingFolder&& other) noexcept = default;

WorkingFolder::operator bool() const
{
    return state_ && static_cast<bool>(state_->handle);
}

const FileError& WorkingFolder::error() const
{
    static const FileError none{};
    return state_ ? state_->error : none;
}

WorkingFile WorkingFolder::openForReading(const std::string& name) const
{
    return state_->open(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
}

WorkingFile WorkingFolder::create(const std::string& name) const
{
    return state_->open(name, GENERIC_WRITE | GENERIC_READ, FILE_SHARE_READ, CREATE_NEW);
}

WorkingFile WorkingFolder::append(const std::string& name) const
{
    // Others may read it, and rename or delete it (an older copy of the program rotating it).
    return state_->open(name, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS);
}

std::optional<FileError> WorkingFolder::rename(const std::string& from, const std::string& to) const
{
    if (!*this) {
        return state_->error;
    }
    if (!isPlainName(from) || !isPlainName(to)) {
        return errorOf(ERROR_INVALID_NAME);
    }
    if (!MoveFileExW(win32::toUtf16(state_->prefix + from).c_str(), win32::toUtf16(state_->prefix + to).c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
        return lastError();
    }
    return std::nullopt;
}

std::optional<std::uint64_t> WorkingFolder::size(const std::string& name) const
{
    WorkingFile file =
        state_->open(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    return file ? file.size() : std::nullopt;
}

std::optional<FileError> WorkingFolder::remove(const std::string& name) const
{
    if (!*this) {
        return state_->error;
    }
    if (!isPlainName(name)) {
        return errorOf(ERROR_INVALID_NAME);
    }
    // The link itself, never what it leads to; a folder in the file's place cannot be opened
    // so and stays, as a file that cannot be deleted.
    const DWORD access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
    FileHandle file(CreateFileW(win32::toUtf16(state_->prefix + name).c_str(), access,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            return std::nullopt;
        }
        return errorOf(error);
    }
    DWORD attributes = 0;
    if (attributesOf(file.get(), attributes) && (attributes & FILE_ATTRIBUTE_READONLY)) {
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (!SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof basic)) {
            return lastError();
        }
    }
    // Its one member is named as a macro of windows.h renames: set it by position.
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
        return lastError();
    }
    return std::nullopt;
}

std::optional<FileError> deleteFileInFolder(const std::string& folder, const std::string& name)
{
    const WorkingFolder workingFolder(folder);
    if (!workingFolder) {
        return workingFolder.error();
    }
    return workingFolder.remove(name);
}

std::optional<std::string> pathAsNarrowText(const std::string& path)
{
    const std::wstring wide = win32::toUtf16(path);
    if (auto ansi = win32::toAnsiExactly(wide)) {
        return ansi;
    }
    // The short form spells each name the ANSI way, where the volume keeps short names.
    const DWORD size = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (size == 0) {
        return std::nullopt;
    }
    std::wstring shortPath(size, L'\0');
    const DWORD length = GetShortPathNameW(wide.c_str(), shortPath.data(), size);
    if (length == 0 || length >= size) {
        return std::nullopt;
    }
    shortPath.resize(length);
    return win32::toAnsiExactly(shortPath);
}

std::string pathFromNarrowText(const std::string& text)
{
    return win32::toUtf8(win32::fromAnsi(text));
}

} // namespace platform