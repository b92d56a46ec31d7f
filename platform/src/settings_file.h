#pragma once

// The settings store's file on disk: where it lives, how it is read, and how it is replaced.

#include "platform/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::settings_file {

// Larger files are neither read nor written: no settings file of ours comes near it, and a
// person who points the store at a large file gets a notice, not a long wait.
constexpr std::uint64_t kLargestFile = 1024 * 1024;

// Which file, in which state: the same identity means the same text, as far as anyone can tell
// without reading it again.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

struct Contents {
    std::string text;
    // Of the file read; nothing when the text is the default's, read in the missing file's
    // place, or empty for want of any, and when the file changed so lately that another change
    // might not change its identity.
    std::optional<Identity> identity;
};

// HALVORAN_REGISTRY, else ${XDG_CONFIG_HOME:-~/.config}/halvoran/registry.reg.
std::string storePath();

// The identity of what is at file now (through a link); nothing when nothing can be found there.
std::optional<Identity> identityOf(const std::string& file);

// The file's text. A missing file is first copied from defaultFile; when the copy cannot be
// made, the default's text is read in its place, and with no default the text is empty.
// Fails, with the reason, when the file is there but cannot be read, is no regular file (a
// FIFO, a device: never waited on), is larger than kLargestFile or is UTF-16 text.
Result<Contents> read(const std::string& file, const std::string& defaultFile);

// Replaces the file atomically (a temporary file beside it, flushed, then renamed), creating
// its folder if needed. A symbolic link stays a link: its target is replaced. Refused when
// something other than a regular file is there, or the text is larger than kLargestFile.
// Nothing when the file was replaced, else why not.
std::optional<Error> replace(const std::string& file, std::string_view text);

// Keeps the writers of all processes that use this file apart for one read-change-write. It
// waits about a second at most: whoever holds the lock longer is not waited for.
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
