#pragma once

// The settings store's file on disk: where it lives, how it is read, and how it is replaced.

#include <optional>
#include <string>
#include <string_view>

namespace platform::settings_file {

// HALVORAN_REGISTRY, else ${XDG_CONFIG_HOME:-~/.config}/halvoran/registry.reg.
std::string storePath();

// The file's text. A missing file is first copied from defaultFile; when the copy cannot be
// made, the default's text is read in its place, and with no default the text is empty.
// Nothing when the file is there but cannot be read.
std::optional<std::string> read(const std::string& file, const std::string& defaultFile);

// Replaces the file atomically (a temporary file beside it, flushed, then renamed), creating
// its folder if needed. A symbolic link stays a link: its target is replaced.
bool replace(const std::string& file, std::string_view text);

// Keeps the writers of all processes that use this file apart for one read-change-write.
class Lock {
public:
    explicit Lock(const std::string& file);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    int folder_ = -1;
};

} // namespace platform::settings_file
