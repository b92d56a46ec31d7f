#pragma once

// The working folder's file operations: a private folder of the user's that is never reached
// through a symbolic link, and files deleted inside it.

#include <optional>
#include <string>

namespace platform {

struct FileError {
    int number;              // the system's own error number
    std::string description; // its text
};

// Creates the folder and any missing folders above it, private to the user. Failures are not
// reported here: the first operation inside the folder reports them.
void makePrivateFolder(const std::string& folder);

// Resets the file's attributes so it can go, then deletes it. A file that is not there is no
// failure; a folder that is a symbolic link, or not the user's own, is.
std::optional<FileError> deleteFileInFolder(const std::string& folder, const std::string& name);

} // namespace platform
