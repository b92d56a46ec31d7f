#include "platform/settings_store.h"

#include "last_error.h"

#include "platform/details.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Our keys are 32-bit numbers and a HKEY is pointer-sized: open keys are numbered here.
// Operations hold the table shared for the whole registry call, so that a key closed by
// another thread is never used after RegCloseKey.
struct OpenKeys {
    std::shared_mutex mutex;
    std::map<SettingsKey, HKEY> keys;
    SettingsKey lastKey = 0;
};

OpenKeys& openKeys()
{
    static OpenKeys instance;
    return instance;
}

HKEY predefinedRoot(SettingsKey key)
{
    switch (key) {
    case kHkeyClassesRoot: return HKEY_CLASSES_ROOT;
    case kHkeyCurrentUser: return HKEY_CURRENT_USER;
    case kHkeyLocalMachine: return HKEY_LOCAL_MACHINE;
    case kHkeyUsers: return HKEY_USERS;
    case kHkeyCurrentConfig: return HKEY_CURRENT_CONFIG;
    default: return nullptr;
    }
}

// Call with the table held.
HKEY handleOf(const OpenKeys& table, SettingsKey key)
{
    if (HKEY root = predefinedRoot(key)) {
        return root;
    }
    const auto open = table.keys.find(key);
    return open == table.keys.end() ? nullptr : open->second;
}

// The ANSI calls end a name at its first NUL: a name holding one would reach another value.
std::optional<std::string> cName(std::string_view name)
{
    if (name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(name);
}

// Windows reads "a\\\\b" or a trailing backslash leniently; the store's contract refuses an
// empty name anywhere in the path.
std::optional<std::string> subkeyPath(std::string_view subkey)
{
    if (!subkey.empty() &&
        (subkey.front() == '\\' || subkey.back() == '\\' || subkey.find("\\\\") != std::string_view::npos)) {
        return std::nullopt;
    }
    return cName(subkey);
}

SettingsKey remember(HKEY handle)
{
    OpenKeys& table = openKeys();
    const std::unique_lock lock(table.mutex);
    // Numbers stay below the predefined roots' range and never reuse one still open.
    do {
        table.lastKey = table.lastKey + 1 >= kHkeyClassesRoot ? 1 : table.lastKey + 1;
    } while (table.keys.contains(table.lastKey));
    table.keys.emplace(table.lastKey, handle);
    return table.lastKey;
}

template <typename Open>
std::optional<SettingsKey> openBelow(SettingsKey parent, std::string_view subkey, Open open)
{
    const auto path = subkeyPath(subkey);
    if (!path) {
        return std::nullopt;
    }
    HKEY opened = nullptr;
    {
        OpenKeys& table = openKeys();
        const std::shared_lock lock(table.mutex);
        HKEY handle = handleOf(table, parent);
        if (handle == nullptr || open(handle, path->c_str(), &opened) != ERROR_SUCCESS) {
            return std::nullopt;
        }
    }
    return remember(opened);
}

// The value's type and bytes, whatever their size; the ANSI conversion of a text decides its
// size only when the data is read, so the size is never taken from a query alone.
std::optional<std::pair<DWORD, std::vector<std::uint8_t>>> readValue(SettingsKey key, std::string_view name)
{
    const auto valueName = cName(name);
    if (!valueName) {
        return std::nullopt;
    }
    OpenKeys& table = openKeys();
    const std::shared_lock lock(table.mutex);
    HKEY handle = handleOf(table, key);
    if (handle == nullptr) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> data(64);
    for (;;) {
        DWORD type = REG_NONE;
        DWORD size = static_cast<DWORD>(data.size());
        const LONG status = RegQueryValueExA(handle, valueName->c_str(), nullptr, &type, data.data(), &size);
        if (status == ERROR_SUCCESS) {
            data.resize(size);
            return std::pair{type, std::move(data)};
        }
        if (status != ERROR_MORE_DATA) {
            return std::nullopt;
        }
        // Some types report less than they need; never loop on the same size.
        data.resize(std::max<std::size_t>(size, data.size() * 2));
    }
}

} // namespace

void setDefaultSettingsFile(std::string)
{
    // The installer writes the first values into the registry itself.
}

std::optional<SettingsKey> openSettingsKey(SettingsKey parent, std::string_view subkey)
{
    return openBelow(parent, subkey, [](HKEY handle, const char* path, HKEY* opened) {
        // As much access as the user has: a key only read still opens where writing is not allowed.
        return RegOpenKeyExA(handle, path, 0, MAXIMUM_ALLOWED, opened);
    });
}

std::optional<SettingsKey> createSettingsKey(SettingsKey parent, std::string_view subkey)
{
    return openBelow(parent, subkey, [](HKEY handle, const char* path, HKEY* opened) {
        return RegCreateKeyExA(handle, path, 0, nullptr, REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED, nullptr, opened,
                               nullptr);
    });
}

bool closeSettingsKey(SettingsKey key)
{
    if (predefinedRoot(key) != nullptr) {
        return true;
    }
    OpenKeys& table = openKeys();
    const std::unique_lock lock(table.mutex);
    const auto open = table.keys.find(key);
    if (open == table.keys.end()) {
        return false;
    }
    RegCloseKey(open->second);
    table.keys.erase(open);
    return true;
}

std::optional<SettingsValueInfo> querySettingsValue(SettingsKey key, std::string_view name)
{
    const auto value = readValue(key, name);
    if (!value) {
        return std::nullopt;
    }
    return SettingsValueInfo{value->first, static_cast<std::uint32_t>(value->second.size())};
}

Result<SettingsValueInfo> readSettingsValue(SettingsKey key, std::string_view name, std::span<std::uint8_t> buffer)
{
    // Read whole first: a query into a buffer too small leaves it undefined.
    const auto value = readValue(key, name);
    if (!value) {
        return Result<SettingsValueInfo>::failure("no such value, or not an open key");
    }
    const auto& data = value->second;
    if (buffer.size() < data.size()) {
        return Result<SettingsValueInfo>::failure("the value holds " + std::to_string(data.size()) +
                                                  " bytes, more than the buffer");
    }
    std::memcpy(buffer.data(), data.data(), data.size());
    return SettingsValueInfo{value->first, static_cast<std::uint32_t>(data.size())};
}

bool writeSettingsValue(SettingsKey key, std::string_view name, std::uint32_t type, std::span<const std::uint8_t> data)
{
    const auto valueName = cName(name);
    if (!valueName || data.size() > std::numeric_limits<DWORD>::max()) {
        return false;
    }
    OpenKeys& table = openKeys();
    const std::shared_lock lock(table.mutex);
    HKEY handle = handleOf(table, key);
    if (handle == nullptr) {
        return false;
    }
    const LONG status =
        RegSetValueExA(handle, valueName->c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
    if (status != ERROR_SUCCESS) {
        reportDetail("the setting " + *valueName + " cannot be written to the registry: " +
                     describe(win32::systemError(static_cast<unsigned long>(status))));
        return false;
    }
    return true;
}

bool deleteSettingsValue(SettingsKey key, std::string_view name)
{
    const auto valueName = cName(name);
    if (!valueName) {
        return false;
    }
    OpenKeys& table = openKeys();
    const std::shared_lock lock(table.mutex);
    HKEY handle = handleOf(table, key);
    return handle != nullptr && RegDeleteValueA(handle, valueName->c_str()) == ERROR_SUCCESS;
}

} // namespace platform
