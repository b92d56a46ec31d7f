#pragma once

// Files the simulator leaves for others to read: they appear whole or not at all.

#include <cstdint>
#include <span>
#include <string>

namespace unitsim {

// Writes to a temporary name in the same folder, then renames it into place.
bool writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes, std::string* reason);

// Creates the folder (and its parents) when missing; a new folder is private to the user.
bool makePrivateFolder(const std::string& folder, std::string* reason);

} // namespace unitsim
