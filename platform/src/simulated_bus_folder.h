#pragma once

// The simulated bus's folder: which NAME.unit files announce a unit, on which port, and the
// interface path each unit gets. The folder's reading is shared; each platform gives the file
// calls it stands on (the last block).

#include "platform/devices.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::simbus {

// Names are made of [A-Za-z0-9._-]; anything else could leave the folder or break the path.
bool isValidUnitName(std::string_view name);

// The content of a NAME.unit file: a port 1..65535 in decimal, on one line.
std::optional<std::uint16_t> parseUnitPort(std::string_view content);

// Every unit announced in the folder, by name; nothing when the folder cannot be read.
std::map<std::string, std::uint16_t> scanBusFolder(const std::string& folder);

std::optional<std::uint16_t> readUnitPort(const std::string& folder, const std::string& name);

// "\\?\sim#NAME#{f8eb5fb8-a75f-4d93-ac57-6ade060026de}"
std::string unitInterfacePath(const std::string& name);

// The unit's name in one of our interface paths ("\\?\" or "\\.\" form).
std::optional<std::string> unitNameFromPath(std::string_view path);

// Per platform.

// The names in the folder that may be unit files; nothing when the folder cannot be read.
std::vector<std::string> listUnitFiles(const std::string& folder);

// Up to `limit` bytes of a plain file in the folder, not read through a link; nothing when it
// is no plain file or cannot be read.
std::optional<std::string> readPlainFile(const std::string& folder, const std::string& file, std::size_t limit);

// Creates the folder, private to the user, when it is missing.
void ensureBusFolder(const std::string& folder);

} // namespace platform::simbus
