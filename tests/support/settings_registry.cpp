// The settings fixture's view of the registry on Windows: the company's keys of both roots as
// the settings file would hold them, their values in the order of their names.

#include "settings_file_fixture.h"

#include "registry_file.h"

#include "platform/settings_store.h"

#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace testsupport {
namespace {

constexpr const char* kCompanyKey = "Software\\Brelloway Ltd";

const std::pair<std::uint32_t, HKEY> kRoots[] = {
    {platform::kHkeyLocalMachine, HKEY_LOCAL_MACHINE},
    {platform::kHkeyCurrentUser, HKEY_CURRENT_USER},
};

// A key that holds values or no other key gets a section, as in the file; its values in the
// order the registry gives them.
void addKeys(platform::RegistryFile& file, std::uint32_t root, const std::string& path, HKEY key)
{
    platform::RegistryFileKey entry{root, path, {}, {}, {}};
    char name[256];
    std::string data;
    for (DWORD i = 0;; ++i) {
        DWORD nameSize = sizeof name;
        DWORD type = REG_NONE;
        DWORD dataSize = 0;
        if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, nullptr, &dataSize) != ERROR_SUCCESS) {
            break;
        }
        data.assign(dataSize, '\0');
        nameSize = sizeof name;
        RegEnumValueA(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &dataSize);
        data.resize(dataSize);
        entry.values.push_back({std::string(name, nameSize), type, data, {}});
    }
    std::vector<std::string> subkeys;
    for (DWORD i = 0;; ++i) {
        DWORD nameSize = sizeof name;
        if (RegEnumKeyExA(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        subkeys.emplace_back(name, nameSize);
    }
    if (!entry.values.empty() || subkeys.empty()) {
        file.keys.push_back(std::move(entry));
    }
    for (const std::string& subkey : subkeys) {
        HKEY child = nullptr;
        if (RegOpenKeyExA(key, subkey.c_str(), 0, KEY_READ, &child) == ERROR_SUCCESS) {
            addKeys(file, root, path + "\\" + subkey, child);
            RegCloseKey(child);
        }
    }
}

// The registry keeps no order of values (Wine sorts them by name): compare them by name.
void sortValues(platform::RegistryFile& file)
{
    for (platform::RegistryFileKey& key : file.keys) {
        std::stable_sort(
            key.values.begin(), key.values.end(),
            [](const platform::RegistryFileValue& a, const platform::RegistryFileValue& b) { return a.name < b.name; });
    }
}

} // namespace

std::string asStoredText(const std::string& text)
{
    platform::RegistryFile file = platform::parseRegistryFile(text);
    sortValues(file);
    return platform::formatRegistryFile(file);
}

std::string settingsKeysText()
{
    platform::RegistryFile file;
    for (const auto& [root, handle] : kRoots) {
        HKEY company = nullptr;
        if (RegOpenKeyExA(handle, kCompanyKey, 0, KEY_READ, &company) == ERROR_SUCCESS) {
            addKeys(file, root, kCompanyKey, company);
            RegCloseKey(company);
        }
    }
    sortValues(file);
    return platform::formatRegistryFile(file);
}

void writeSettingsKeys(const std::string& text)
{
    clearSettingsKeys();
    for (const platform::RegistryFileKey& key : platform::parseRegistryFile(text).keys) {
        const platform::ScopedSettingsKey open(platform::createSettingsKey(key.root, key.path));
        ASSERT_TRUE(open) << key.path;
        for (const platform::RegistryFileValue& value : key.values) {
            const std::span data(reinterpret_cast<const std::uint8_t*>(value.data.data()), value.data.size());
            ASSERT_TRUE(platform::writeSettingsValue(open.get(), value.name, value.type, data)) << value.name;
        }
    }
}

void clearSettingsKeys()
{
    for (const auto& [root, handle] : kRoots) {
        RegDeleteTreeA(handle, kCompanyKey);
    }
}

} // namespace testsupport
