/*
 * Turns the folder's files into units, and unit names into interface paths and back. A scan takes
 * the listed files, strips the suffix, checks the name and reads the port; a lookup by name checks
 * the name and goes through the same port reader, so both accept the same content. Nothing is kept
 * between calls: each one reads the folder afresh. What fails a check is skipped or comes back as
 * nothing, without a reason.
 */
#include "simulated_bus_folder.h"

#include "platform/device_backend.h"

#include <algorithm>
#include <cctype>

// The bus's names, ports and paths, and how its folder is read; the same on every system.
namespace platform::simbus {

namespace {

constexpr std::string_view kPathPrefix = "\\\\?\\sim#";
constexpr std::string_view kUnitSuffix = ".unit";
// A port and a line end; anything longer is not an announcement.
constexpr std::size_t kMaxUnitFileSize = 16;

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // The sizes come first because std::equal reads b as far as a goes. Characters pass as
    // unsigned char, since std::tolower is undefined for negative values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::optional<std::uint16_t> readPortFile(const std::string& folder, const std::string& file)
{
    // One byte beyond the limit is asked for, so that a file that is too long shows by its size:
    // 17 bytes back are refused, where a read of 16 would pass a cut-off start as the whole.
    const auto content = readPlainFile(folder, file, kMaxUnitFileSize + 1);
    if (!content || content->size() > kMaxUnitFileSize) {
        return std::nullopt;
    }
    return parseUnitPort(*content);
}

} // namespace

bool isValidUnitName(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '_' || c == '-';
    });
}

std::optional<std::uint16_t> parseUnitPort(std::string_view content)
{
    // Exactly one line end comes off, and "\r\n" is tried first, or "\n" would match it and leave
    // the "\r" to fail the digit check.
    if (content.ends_with("\r\n")) {
        content.remove_suffix(2);
    } else if (content.ends_with('\n')) {
        content.remove_suffix(1);
    }
    // At most five digits keep the sum below at 99999 or less, so it cannot overflow before the
    // range check. Leading zeros count: "00080" is port 80, "000080" is refused.
    if (content.empty() || content.size() > 5 ||
        !std::all_of(content.begin(), content.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return std::nullopt;
    }
    unsigned port = 0;
    for (const char c : content) {
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port == 0 || port > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

std::map<std::string, std::uint16_t> scanBusFolder(const std::string& folder)
{
    std::map<std::string, std::uint16_t> units;
    // The views point into the returned list, which the loop keeps alive until it ends.
    for (const std::string_view file : listUnitFiles(folder)) {
        if (!file.ends_with(kUnitSuffix)) {
            continue;
        }
        const std::string name(file.substr(0, file.size() - kUnitSuffix.size()));
        if (!isValidUnitName(name)) {
            continue;
        }
        if (const auto port = readPortFile(folder, std::string(file))) {
            units.emplace(name, *port);
        }
    }
    return units;
}

std::optional<std::uint16_t> readUnitPort(const std::string& folder, const std::string& name)
{
    if (!isValidUnitName(name)) {
        return std::nullopt;
    }
    return readPortFile(folder, name + std::string(kUnitSuffix));
}

std::string unitInterfacePath(const std::string& name)
{
    return std::string(kPathPrefix) + name + "#" + toString(kUnitInterfaceClass);
}

std::optional<std::string> unitNameFromPath(std::string_view path)
{
    std::string suffix = "#";
    suffix += toString(kUnitInterfaceClass);
    // The name needs at least one character, and prefix and suffix must not overlap in the cuts
    // below.
    if (path.size() <= kPathPrefix.size() + suffix.size()) {
        return std::nullopt;
    }
    const auto prefix = path.substr(0, kPathPrefix.size());
    const bool listedForm = equalsIgnoringCase(prefix, kPathPrefix);
    // Both prefixes have the same length, so the one cut above serves for either.
    const bool openForm = equalsIgnoringCase(prefix, "\\\\.\\sim#");
    if ((!listedForm && !openForm) || !equalsIgnoringCase(path.substr(path.size() - suffix.size()), suffix)) {
        return std::nullopt;
    }
    // The name keeps the letter case it has in the path; only prefix and suffix match without
    // regard to it.
    std::string name(path.substr(kPathPrefix.size(), path.size() - kPathPrefix.size() - suffix.size()));
    if (!isValidUnitName(name)) {
        return std::nullopt;
    }
    return name;
}

} // namespace platform::simbus
