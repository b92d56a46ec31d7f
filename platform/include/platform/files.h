#pragma once

// The working folder's file operations: a private folder of the user's that is never reached
// through a link, and files opened, made, measured and deleted inside it by name, never through
// a link planted in a file's place. Used on one thread at a time.

#include "platform/error.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

using FileError = Error;

// The folder to work in for the folder given: the folder itself when it is the user's alone
// (made now, private, with any missing folders above it, when it is not there yet); otherwise,
// when others may write in it (a shared temporary folder), a private folder of the user's made
// inside it. The mode of a folder that is already there is never changed. Failures are not
// reported here: the first operation inside the folder reports them. No trailing separator.
std::string privateFolderFor(const std::string& folder);

// One file of the working folder, open for reading or for writing; closed when it goes.
class WorkingFile {
public:
    WorkingFile();
    ~WorkingFile();
    WorkingFile(WorkingFile&& other) noexcept;
    WorkingFile& operator=(WorkingFile&& other) noexcept;
    WorkingFile(const WorkingFile&) = delete;
    WorkingFile& operator=(const WorkingFile&) = delete;

    // False when the open failed; error() says why.
    explicit operator bool() const;

    // Up to buffer.size() bytes, 0 at the end; nothing when the read fails.
    std::optional<std::size_t> read(std::span<char> buffer);
    // Gathered and written in large pieces; false when a piece cannot be written.
    bool write(std::string_view bytes);
    // The file's length, what is gathered included.
    std::optional<std::uint64_t> size();
    // Writes what is gathered now; false when that fails.
    bool flush();
    // Writes what is gathered and closes; false when that fails (a full disk). A file that goes
    // without this call writes what is gathered, as far as it can, and closes.
    bool close();

    // Why the open or the last operation failed.
    const FileError& error() const;

private:
    friend class WorkingFolder;
    friend WorkingFile openFileForReading(const std::string& path);
    struct State;
    std::unique_ptr<State> state_;
};

// The working folder, opened once and held: every file is reached by name inside it, so a link
// in the folder's place is never followed, and a link in a file's place is refused or deleted
// itself, never followed. A folder of another user's, or one others may write in, is refused.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& folder);
    ~WorkingFolder();
    WorkingFolder(WorkingFolder&& other) noexcept;
    WorkingFolder& operator=(WorkingFolder&& other) noexcept;
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

    // False when the folder could not be opened; error() says why.
    explicit operator bool() const;
    const FileError& error() const;

    // A plain file that is there, for reading.
    WorkingFile openForReading(const std::string& name) const;
    // A new, empty file for writing; fails when anything of that name is there, a link included.
    WorkingFile create(const std::string& name) const;
    // A plain file for writing at its end, made when it is not there; a link is refused.
    WorkingFile append(const std::string& name) const;
    // Renames a file of the folder, replacing what has the new name; a link is renamed itself.
    std::optional<FileError> rename(const std::string& from, const std::string& to) const;
    // The length of a plain file; a link or anything else is a failure.
    std::optional<std::uint64_t> size(const std::string& name) const;
    // Resets the file's attributes so it can go, then deletes it; a link is deleted itself. A
    // file that is not there is no failure.
    std::optional<FileError> remove(const std::string& name) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A plain file by its full path, for reading: a link in the file's own place, a pipe, a device or
// a folder is refused, never followed or waited on. For a file another part of the program made
// in its working folder and handed over by path.
WorkingFile openFileForReading(const std::string& path);

// Deletes one file of the folder as WorkingFolder::remove does; a folder that cannot be opened
// as a working folder is a failure.
std::optional<FileError> deleteFileInFolder(const std::string& folder, const std::string& name);

// A path as a library whose exports take narrow texts reads it: on Windows a text in the
// system's ANSI code page, the path itself when it converts back unchanged, else the short (8.3)
// form of a file that is there when that does; nothing when no such text names the file.
// Elsewhere the path as it is, in the file system's own bytes.
std::optional<std::string> pathAsNarrowText(const std::string& path);

// The path such a narrow text names, in the layer's own UTF-8.
std::string pathFromNarrowText(const std::string& text);

} // namespace platform