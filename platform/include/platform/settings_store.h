#pragma once

// The settings store, in place of the registry: keys below predefined roots, holding typed
// values. Names and texts are Windows-1252 bytes; key and value names ignore case for lookup
// and keep the case they were stored with.
//
// One text file in the .reg (REGEDIT4) form holds everything, so a person can read and edit
// it: the file HALVORAN_REGISTRY names, else ${XDG_CONFIG_HOME:-~/.config}/halvoran/registry.reg.
// When it does not exist yet, it is first copied from the default file. Its text is
// Windows-1252, as regedit writes it, unless it is valid UTF-8 and begins with a byte-order
// mark or the version 5 header. Every operation sees the file as it is now: it is read again
// whenever it has changed, so edits by other processes are seen at once. A write reads the file
// again, changes it and replaces it atomically; lines it cannot read, or could read only with
// losses, are kept as they are. A key exists when its section, or the section of a key below
// it, is in the file. A file that is no regular file, or larger than 1 MiB, is neither read
// nor written: the store holds nothing, writes fail, and a notice says why.
//
// On Windows the store is the registry itself, in its default (64-bit) view, reached through
// the system's ANSI code page (Windows-1252 on the systems the program is sold for); there is
// no file, and setDefaultSettingsFile does nothing, since the installer writes the first values.

#include "platform/result.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

using SettingsKey = std::uint32_t;

// The predefined roots; always open, closing them does nothing.
constexpr SettingsKey kHkeyClassesRoot = 0x80000000;
constexpr SettingsKey kHkeyCurrentUser = 0x80000001;
constexpr SettingsKey kHkeyLocalMachine = 0x80000002;
constexpr SettingsKey kHkeyUsers = 0x80000003;
constexpr SettingsKey kHkeyCurrentConfig = 0x80000005;

// Value types. Any other number can be stored and read back as it is.
constexpr std::uint32_t kRegNone = 0;
constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegExpandSz = 2;
constexpr std::uint32_t kRegBinary = 3;
constexpr std::uint32_t kRegDword = 4;

struct SettingsValueInfo {
    std::uint32_t type = kRegNone;
    std::uint32_t size = 0; // in bytes; a REG_SZ counts its terminating NUL
};

// The file a new store file is copied from (the installed default); HALVORAN_REGISTRY_DEFAULT,
// when set, takes precedence. Without either, a new store starts empty.
void setDefaultSettingsFile(std::string path);

// A subkey is a path of names separated by backslashes, relative to parent (a root or an open
// key); "" opens parent itself. An empty name in the path fails.
std::optional<SettingsKey> openSettingsKey(SettingsKey parent, std::string_view subkey);
// Creates the key if needed; fails when it does not exist and cannot be written.
std::optional<SettingsKey> createSettingsKey(SettingsKey parent, std::string_view subkey);
bool closeSettingsKey(SettingsKey key);

// A value's type and size; nothing when the key or the value is not there.
std::optional<SettingsValueInfo> querySettingsValue(SettingsKey key, std::string_view name);
// Copies the value's bytes into buffer; fails (and copies nothing) when the buffer is smaller.
Result<SettingsValueInfo> readSettingsValue(SettingsKey key, std::string_view name, std::span<std::uint8_t> buffer);
// "" names the key's default value.
bool writeSettingsValue(SettingsKey key, std::string_view name, std::uint32_t type, std::span<const std::uint8_t> data);
// False, and nothing written, when the value is not there.
bool deleteSettingsValue(SettingsKey key, std::string_view name);

// Holds an open key for one scope.
class ScopedSettingsKey {
public:
    explicit ScopedSettingsKey(std::optional<SettingsKey> key) : key_(key) {}
    ~ScopedSettingsKey()
    {
        if (key_) {
            closeSettingsKey(*key_);
        }
    }
    ScopedSettingsKey(const ScopedSettingsKey&) = delete;
    ScopedSettingsKey& operator=(const ScopedSettingsKey&) = delete;

    explicit operator bool() const { return key_.has_value(); }
    SettingsKey get() const { return key_.value_or(0); }

private:
    std::optional<SettingsKey> key_;
};

} // namespace platform
