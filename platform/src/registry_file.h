#pragma once

// The settings store's file in the Windows .reg (REGEDIT4) text form. Reading is tolerant: every
// well-formed line counts, the rest is kept verbatim so that writing the file back loses
// nothing a person put there. Names and data are held as the store's callers see them
// (Windows-1252 bytes). The file's text is Windows-1252, as regedit writes REGEDIT4; it is
// UTF-8 only when the file is valid UTF-8 and begins with a byte-order mark or the version 5
// header, and such a file is written back as UTF-8. A line whose text has no Windows-1252
// form counts as unreadable, and is kept, rather than be read and written back changed.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct RegistryFileValue {
    std::string name; // "" is the key's default value, written as @
    std::uint32_t type = 0;
    std::string data;    // the value's bytes; a REG_SZ includes its terminating NUL
    std::string comment; // "; ..." after the data, as the file has it; written back after it
    friend bool operator==(const RegistryFileValue&, const RegistryFileValue&) = default;
};

struct RegistryFileKey {
    std::uint32_t root = 0;
    std::string path; // below the root, parts joined by '\'; "" is the root itself
    std::vector<RegistryFileValue> values;
    std::string comment; // "; ..." after the first header of the key; written back after it
    // Comments and unreadable lines met in this key's sections; written after its values.
    std::vector<std::string> keptLines;
    friend bool operator==(const RegistryFileKey&, const RegistryFileKey&) = default;
};

struct RegistryFile {
    bool utf8 = false; // the file's texts are UTF-8, not Windows-1252
    // Lines outside any readable section (before the first one, or under a header that could
    // not be read); written at the top, before the first section.
    std::vector<std::string> keptLines;
    std::vector<RegistryFileKey> keys; // a key appears once, its sections merged
    friend bool operator==(const RegistryFile&, const RegistryFile&) = default;
};

RegistryFile parseRegistryFile(std::string_view text);
std::string formatRegistryFile(const RegistryFile& file);

// Names of the predefined roots as a .reg file spells them; empty for an unknown root.
std::string_view registryRootName(std::uint32_t root);

// Key and value names compare without regard to case, as Windows does (Windows-1252 letters).
bool sameRegistryName(std::string_view a, std::string_view b);
// The same for every name that compares the same: a key for looking names up.
std::string foldedRegistryName(std::string_view name);

// Whether a name can be written to the file and read back unchanged.
bool isStorableRegistryName(std::string_view name);

// A key exists when its section, or the section of a key below it, is in the file.
bool registryKeyExists(const RegistryFile& file, std::uint32_t root, std::string_view path);
const RegistryFileKey* findRegistryKey(const RegistryFile& file, std::uint32_t root, std::string_view path);
RegistryFileKey* findRegistryKey(RegistryFile& file, std::uint32_t root, std::string_view path);
const RegistryFileValue* findRegistryValue(const RegistryFileKey& key, std::string_view name);
RegistryFileValue* findRegistryValue(RegistryFileKey& key, std::string_view name);

} // namespace platform
