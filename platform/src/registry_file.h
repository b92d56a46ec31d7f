#pragma once

// The settings store's file in the Windows .reg (REGEDIT4) text form. Reading is tolerant: every
// well-formed line counts, the rest is kept verbatim so that writing the file back loses
// nothing a person put there. Names and data are held as the store's callers see them
// (Windows-1252 bytes); the file holds texts as UTF-8.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct RegistryFileValue {
    std::string name; // "" is the key's default value, written as @
    std::uint32_t type = 0;
    std::string data; // the value's bytes; a REG_SZ includes its terminating NUL
    friend bool operator==(const RegistryFileValue&, const RegistryFileValue&) = default;
};

struct RegistryFileKey {
    std::uint32_t root = 0;
    std::string path; // below the root, parts joined by '\'; "" is the root itself
    std::vector<RegistryFileValue> values;
    // Comments and unreadable lines met in this key's sections; written after its values.
    std::vector<std::string> keptLines;
    friend bool operator==(const RegistryFileKey&, const RegistryFileKey&) = default;
};

struct RegistryFile {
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

// Whether a name can be written to the file and read back unchanged.
bool isStorableRegistryName(std::string_view name);

// A key exists when its section, or the section of a key below it, is in the file.
bool registryKeyExists(const RegistryFile& file, std::uint32_t root, std::string_view path);
RegistryFileKey* findRegistryKey(RegistryFile& file, std::uint32_t root, std::string_view path);
RegistryFileValue* findRegistryValue(RegistryFileKey& key, std::string_view name);

} // namespace platform
