/*
 * Offers a registry-like tree of keys and values on top of one text file. Callers hold numeric
 * handles, which stand for a root and a path; the predefined roots need no opening, other handles
 * come from opening or creating a key and last until closed. Queries look the place up in the
 * parsed file, which load reads again when the file's identity has changed. Changes go through
 * modify, which edits a copy under a lock between processes and replaces the file before
 * returning, so no change waits in memory. One mutex in the shared Store is held for the length of
 * each public call.
 */
#include "platform/settings_store.h"

#include "registry_file.h"
#include "settings_file.h"

#include "platform/details.h"
#include "platform/notices.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace platform {
namespace {

// The path has no leading, trailing or doubled backslash, which placeBelow sees to; it is empty
// for the root itself.
struct KeyPlace {
    std::uint32_t root = 0;
    std::string path;
};

// The file as last parsed, and which file in which state that was.
struct Loaded {
    std::string path;
    std::optional<settings_file::Identity> identity; // nothing: not the file's own text, never reused
    RegistryFile file;
};

// Open keys name a place, not a section: every operation finds the place afresh in the file
// as it is now.
struct Store {
    // Guards all the other members. The public functions take it, and the helpers given a Store&
    // rely on its being held; they must not lock it again, as it is not recursive.
    std::mutex mutex;
    std::map<SettingsKey, KeyPlace> openKeys;
    // The handle given out last; 0 is never given out.
    SettingsKey lastKey = 0;
    std::string defaultFile;
    std::optional<Loaded> loaded;
    // What was last said of an unusable file, and of which: said once, not at every access.
    std::optional<std::pair<std::string, std::optional<settings_file::Identity>>> lastNotice;
};

Store& store()
{
    static Store instance;
    return instance;
}

bool isRoot(SettingsKey key)
{
    return !registryRootName(key).empty();
}

// Nothing for a handle that is neither a root nor open. The place is a copy, so placeBelow can
// extend it without touching the open key.
std::optional<KeyPlace> placeOf(const Store& s, SettingsKey key)
{
    if (isRoot(key)) {
        return KeyPlace{key, {}};
    }
    const auto open = s.openKeys.find(key);
    return open == s.openKeys.end() ? std::nullopt : std::optional<KeyPlace>(open->second);
}

// An empty subkey means the parent itself. With a parent at "Software", the subkey "App\View"
// gives "Software\App\View".
std::optional<KeyPlace> placeBelow(const Store& s, SettingsKey parent, std::string_view subkey)
{
    auto place = placeOf(s, parent);
    if (!place || subkey.empty()) {
        return place;
    }
    // readHeader refuses paths with empty parts, so a section written under one would be
    // unreadable the next time.
    if (subkey.front() == '\\' || subkey.back() == '\\' || subkey.find("\\\\") != std::string_view::npos) {
        return std::nullopt;
    }
    // Directly below a root there is nothing to separate, and a leading backslash would make the
    // path unreadable.
    if (!place->path.empty()) {
        place->path += '\\';
    }
    place->path += subkey;
    return place;
}

SettingsKey openKey(Store& s, KeyPlace place)
{
    // Handles stay below the predefined roots' range and never reuse one still open.
    do {
        // Counting restarts at 1 on reaching the roots; the loop then steps over handles still
        // open from the earlier round.
        s.lastKey = s.lastKey + 1 >= kHkeyClassesRoot ? 1 : s.lastKey + 1;
    } while (s.openKeys.contains(s.lastKey));
    s.openKeys.emplace(s.lastKey, std::move(place));
    return s.lastKey;
}

std::string defaultFile(const Store& s)
{
    // The environment is asked at each reading and wins over setDefaultSettingsFile, even when the
    // variable is set but empty.
    const char* named = std::getenv("HALVORAN_REGISTRY_DEFAULT");
    return named != nullptr ? named : s.defaultFile;
}

// The file as it is now, read and parsed again only when it has changed since the last time;
// nothing when it cannot be used, which the person at the machine is told.
const RegistryFile* load(Store& s, const std::string& path)
{
    const auto identity = settings_file::identityOf(path);
    // The test of identity itself is needed: two empty optionals compare equal, and without it a
    // default's text could be reused for a file that is still missing.
    if (s.loaded && identity && s.loaded->identity == identity && s.loaded->path == path) {
        return &s.loaded->file;
    }
    s.loaded.reset();
    auto contents = settings_file::read(path, defaultFile(s));
    if (!contents) {
        std::string sentence = "The settings file \"" + path + "\" cannot be used (" + contents.error() +
            "); it is left as it is, and the settings keep their defaults.";
        // The sentence holds both path and reason, so a new reason, another file or a changed file
        // is reported again, and repeated accesses to the same one are not.
        if (!s.lastNotice || s.lastNotice->first != sentence || s.lastNotice->second != identity) {
            notice(sentence);
            s.lastNotice.emplace(std::move(sentence), identity);
        }
        return nullptr;
    }
    // Once the file has been usable, a later failure is news again, even with the same words.
    s.lastNotice.reset();
    s.loaded = Loaded{path, contents.value().identity, parseRegistryFile(contents.value().text)};
    // Valid until the next load, or until modify drops the parsed file.
    return &s.loaded->file;
}

// What a reader finds: an unusable file holds nothing.
const RegistryFile& readable(Store& s)
{
    // Static, because the reference outlives this call.
    static const RegistryFile kEmpty;
    const RegistryFile* file = load(s, settings_file::storePath());
    return file != nullptr ? *file : kEmpty;
}

// Unchanged makes modify succeed without writing; Refused makes it fail without writing.
enum class Edit {
    Write,
    Unchanged,
    Refused
};

// Takes the file as it is under the writers' lock, lets edit change it, and writes it back.
bool modify(Store& s, const std::function<Edit(RegistryFile&)>& edit)
{
    const std::string path = settings_file::storePath();
    // Taken before loading and held until return. Were it taken later, a change another process
    // made between the reading and the replacing would be overwritten.
    const settings_file::Lock lock(path);
    const RegistryFile* current = load(s, path);
    if (current == nullptr) {
        return false; // replacing a file we cannot read would lose all it holds
    }
    // The edit works on a copy, so a refused one that had already altered something leaves the
    // parsed file matching the disk.
    RegistryFile file = *current;
    switch (edit(file)) {
    case Edit::Write:
        // This also ends the life of what current points to; only the copy may be used from here
        // on.
        s.loaded.reset(); // read again next time, whether the write took or not
        if (const auto failure = settings_file::replace(path, formatRegistryFile(file))) {
            reportDetail("the settings file " + path + " cannot be written: " + describe(*failure));
            return false;
        }
        return true;
    case Edit::Unchanged: return true;
    case Edit::Refused: break;
    }
    return false;
}

// Finds the place's section or appends an empty one. Sections for the keys above it are not
// needed, as registryKeyExists infers those. The reference holds until file.keys grows.
RegistryFileKey& sectionOf(RegistryFile& file, const KeyPlace& place)
{
    if (RegistryFileKey* key = findRegistryKey(file, place.root, place.path)) {
        return *key;
    }
    RegistryFileKey& key = file.keys.emplace_back();
    key.root = place.root;
    key.path = place.path;
    return key;
}

const RegistryFileValue* findValue(const RegistryFile& file, const KeyPlace& place, std::string_view name)
{
    const RegistryFileKey* key = findRegistryKey(file, place.root, place.path);
    return key == nullptr ? nullptr : findRegistryValue(*key, name);
}

} // namespace

void setDefaultSettingsFile(std::string path)
{
    // Nothing is read here: a file already parsed stays in use, and the new default counts only
    // when a missing file is next read.
    Store& s = store();
    const std::lock_guard lock(s.mutex);
    s.defaultFile = std::move(path);
}

std::optional<SettingsKey> openSettingsKey(SettingsKey parent, std::string_view subkey)
{
    Store& s = store();
    const std::lock_guard lock(s.mutex);
    auto place = placeBelow(s, parent, subkey);
    // With an unusable file the roots can still be opened, but no key below them.
    if (!place || !registryKeyExists(readable(s), place->root, place->path)) {
        return std::nullopt;
    }
    return openKey(s, std::move(*place));
}

std::optional<SettingsKey> createSettingsKey(SettingsKey parent, std::string_view subkey)
{
    Store& s = store();
    const std::lock_guard lock(s.mutex);
    auto place = placeBelow(s, parent, subkey);
    // The whole path is tested, not just the subkey, since the whole path goes into the header.
    if (!place || !isStorableRegistryName(place->path)) {
        return std::nullopt;
    }
    const bool created = modify(s, [&](RegistryFile& file) {
        // A key that is only implied by a section below it counts as existing and gets no section
        // of its own.
        if (registryKeyExists(file, place->root, place->path)) {
            return Edit::Unchanged;
        }
        sectionOf(file, *place);
        return Edit::Write;
    });
    if (!created) {
        return std::nullopt;
    }
    return openKey(s, std::move(*place));
}

bool closeSettingsKey(SettingsKey key)
{
    Store& s = store();
    const std::lock_guard lock(s.mutex);
    // Closing a root succeeds and releases nothing; closing another handle twice fails the second
    // time.
    return isRoot(key) || s.openKeys.erase(key) == 1;
}

std::optional<SettingsValueInfo> querySettingsValue(SettingsKey key, std::string_view name)
{
    Store& s = store();
    const std::lock_guard lock(s.mutex);
    const auto place = placeOf(s, key);
    if (!place) {
        return std::nullopt;
    }
    // A key that has gone from the file since it was opened looks the same as a missing value.
    const RegistryFileValue* value = findValue(readable(s), *place, name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return SettingsValueInfo{value->type, static_cast<std::uint32_t>(value->data.size())};
}

Result<SettingsValueInfo> readSettingsValue(SettingsKey key, std::string_view name, std::span<std::uint8_t> buffer)
{
    Store& s = store();
    const std::lock_guard lock(s.mutex);
    const auto place = placeOf(s, key);
    if (!place) {
        return Result<SettingsValueInfo>::failure("not an open key");
    }
    const RegistryFileValue* value = findValue(readable(s), *place, name);
    if (value == nullptr) {
        return Result<SettingsValueInfo>::failure("no such value");
    }
    // A short buffer gets no partial data, only the size it would need. A larger one is fine: the
    // returned size tells how much of it was filled.
    if (buffer.size() < value->data.size()) {
        return Result<SettingsValueInfo>::failure("the value holds " + std::to_string(value->data.size()) +
                                                  " bytes, more than the buffer");
    }
    std::memcpy(buffer.data(), value->data.data(), value->data.size());
    return SettingsValueInfo{value->type, static_cast<std::uint32_t>(value->data.size())};
}

bool writeSettingsValue(SettingsKey key, std::string_view name, std::uint32_t type, std::span<const std::uint8_t> data)
{
    Store& s = store();
    const std::lock_guard lock(s.mutex);
    const auto place = placeOf(s, key);
    if (!place || !isStorableRegistryName(name)) {
        return false;
    }
    return modify(s, [&](RegistryFile& file) {
        // If the section has vanished since the key was opened, the write brings it back.
        RegistryFileKey& section = sectionOf(file, *place);
        RegistryFileValue* value = findRegistryValue(section, name);
        if (value == nullptr) {
            value = &section.values.emplace_back();
            // Only a new value takes the caller's spelling. An existing one keeps its name as the
            // file has it, and its comment too, as just type and data are replaced below.
            value->name = name;
        }
        value->type = type;
        value->data.assign(data.begin(), data.end());
        return Edit::Write;
    });
}

bool deleteSettingsValue(SettingsKey key, std::string_view name)
{
    Store& s = store();
    const std::lock_guard lock(s.mutex);
    const auto place = placeOf(s, key);
    if (!place) {
        return false;
    }
    return modify(s, [&](RegistryFile& file) {
        RegistryFileKey* section = findRegistryKey(file, place->root, place->path);
        // Unlike writing, deleting does not create a missing section.
        if (section == nullptr) {
            return Edit::Refused;
        }
        const auto removed = std::erase_if(
            section->values, [&](const RegistryFileValue& value) { return sameRegistryName(value.name, name); });
        // Removing nothing is reported as failure and spares the rewrite. The section stays after
        // its last value goes, so the key still exists.
        return removed == 0 ? Edit::Refused : Edit::Write;
    });
}

} // namespace platform
