#pragma once

// The program's only way into the settings store: five procedures that each open what they
// need, do one small job and close it again. Failures are silent: an empty result, or a value
// that is not there when read back.

#include <cstdint>
#include <string>
#include <optional>
#include <variant>

namespace updater {

constexpr std::uint32_t HKEY_CURRENT_USER = 0x80000001;
constexpr std::uint32_t HKEY_LOCAL_MACHINE = 0x80000002;

// The settings key of the program and its values.
inline constexpr const char* kSettingsKey = "Software\\Brelloway Ltd\\Halvoran";

// A text (REG_SZ), a signed 32-bit number (REG_DWORD), or the empty text: absent or unreadable.
using RegistryValue = std::variant<std::string, std::int32_t>;
// What RegistrySetValue takes: a number, or a text (which is stored as a number if it reads as one).
using RegistryArgument = std::variant<std::string, std::int64_t>;

RegistryValue RegistryGetValue(std::uint32_t root, const std::string& subkey, const std::string& name);
// Raises UpdaterError (overflow) for a number outside the signed 32-bit range; nothing is written.
void RegistrySetValue(std::uint32_t root, const std::string& subkey, const std::string& name,
                      const RegistryArgument& value);
void RegistryCreateKey(std::uint32_t root, const std::string& subkey);
bool RegistryKeyExists(std::uint32_t root, const std::string& subkey);
void RegistryDeleteValue(std::uint32_t root, const std::string& subkey, const std::string& name);

// The number a result holds, if it is one: a REG_DWORD, or a text that reads as a number.
std::optional<std::int64_t> RegistryNumber(const RegistryValue& value);

// The default settings file a new user's store is copied from: the one installed with the
// program in programFolder when there is one, so that a moved installation brings its own, else
// the one where the project was configured to be installed.
#ifndef _WIN32
std::string InstalledDefaultSettingsFile(const std::string& programFolder);
#endif

} // namespace updater
