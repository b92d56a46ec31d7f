/*
 * Reads, writes and deletes typed values in the settings store, converting text from UTF-8 to
 * Windows-1252 on the way in and back on the way out. Each operation sees that the default
 * settings file is set before it opens a key, and holds the key in a scoped handle that closes it
 * on every return path. One number reader serves both directions: it decides whether a text is
 * written as a REG_DWORD, and lets a text read back count as a number. Range checks come before
 * any key is opened, so an overflow leaves the store untouched.
 */
#include "basRegistry.h"

#include "build_settings.h"
#include "updater_error.h"

#include "platform/code_pages.h"
#include "platform/process.h"
#include "platform/settings_store.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <span>

namespace updater {
namespace {

using platform::ScopedSettingsKey;

// The installed default settings file gives every new user the first-run marker. On Windows
// the installer writes it into the registry.
void useInstalledDefaults()
{
#ifndef _WIN32
    // Callers on several threads may arrive here together; call_once makes them wait until the
    // path is set, so no key is opened before the store knows its default file.
    static std::once_flag once;
    std::call_once(once,
                   [] { platform::setDefaultSettingsFile(InstalledDefaultSettingsFile(platform::programFolder())); });
#endif
}

std::string ansi(const std::string& text)
{
    return platform::utf8ToWindows1252(text);
}

// How a text reads as a number: a plain decimal with an optional sign and fraction, spaces
// around it allowed (no exponent, no hexadecimal, no thousands separators). A fraction rounds
// half to even, as the language's conversion to a whole number does. Numbers past the 64-bit
// range saturate; they are out of every range a caller checks.
std::optional<std::int64_t> readNumber(std::string_view text)
{
    // Spaces alone are skipped, so a tab makes the text no number, and a text of nothing but
    // spaces gives no number rather than 0.
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    text = text.substr(first, text.find_last_not_of(' ') + 1 - first);
    const bool negative = text.front() == '-';
    if (text.front() == '-' || text.front() == '+') {
        text.remove_prefix(1);
    }
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const auto isDigits = [](std::string_view s) {
        return s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // One side of the point may be empty: "5." and ".5" pass, while "." and "-" fail. A second
    // point or sign fails the digit test, as in "1.2.3", whose fraction is "2.3".
    if ((whole.empty() && fraction.empty()) || !isDigits(whole) || !isDigits(fraction)) {
        return std::nullopt;
    }

    constexpr std::uint64_t kLimit = std::numeric_limits<std::int64_t>::max();
    std::uint64_t magnitude = 0;
    for (const char digit : whole) {
        // Tested before multiplying, since (kLimit - 9) / 10 is the largest value that still has
        // room for any next digit. Once at kLimit the magnitude stays there.
        magnitude = magnitude > (kLimit - 9) / 10 ? kLimit : magnitude * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    // Looks from the second fraction digit for anything but zero, which tells an exact half from
    // more than half: 2.5 stays 2, 3.5 becomes 4, 2.501 becomes 3. The sign is applied afterwards,
    // so -2.5 gives -2.
    const std::size_t more = fraction.find_first_not_of('0', 1);
    const bool fiveFirst = !fraction.empty() && fraction[0] == '5';
    const bool pastHalf = (!fraction.empty() && fraction[0] > '5') || (fiveFirst && more != std::string_view::npos);
    const bool half = fiveFirst && more == std::string_view::npos;
    if ((pastHalf || (half && magnitude % 2 == 1)) && magnitude < kLimit) {
        ++magnitude;
    }
    const auto value = static_cast<std::int64_t>(magnitude);
    return negative ? -value : value;
}

std::int32_t checkedLong(std::int64_t number)
{
    // Sees the rounded number: "2147483647.5" rounds to 2147483648 and overflows, while
    // "-2147483648.5" rounds to the lowest value that fits.
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
        throw UpdaterError(kOverflowError, "Overflow");
    }
    return static_cast<std::int32_t>(number);
}

std::span<std::uint8_t> bytesOf(std::string& text)
{
    return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
}

std::string trimSpaces(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') + 1 - first);
}

} // namespace

// An absent key, an absent value, a failed read and a value of another type all return the empty
// text, so a caller cannot tell them from a stored empty text.
RegistryValue RegistryGetValue(std::uint32_t root, const std::string& subkey, const std::string& name)
{
    useInstalledDefaults();
    const ScopedSettingsKey key(platform::openSettingsKey(root, ansi(subkey)));
    if (!key) {
        return std::string();
    }
    const std::string valueName = ansi(name);
    // Only the type is looked at: a value that is not there keeps type 0 and reads as empty.
    const auto info = platform::querySettingsValue(key.get(), valueName).value_or(platform::SettingsValueInfo{});
    if (info.type == platform::kRegSz) {
        std::string buffer(info.size, '\0');
        if (!platform::readSettingsValue(key.get(), valueName, bytesOf(buffer))) {
            return std::string();
        }
        buffer.resize(std::strlen(buffer.c_str())); // up to the first NUL, or all of it
        return platform::windows1252ToUtf8(buffer);
    }
    if (info.type == platform::kRegDword) {
        std::array<std::uint8_t, 4> bytes{};
        if (!platform::readSettingsValue(key.get(), valueName, bytes)) {
            return std::string();
        }
        std::uint32_t number = 0;
        // The lowest byte is stored first, so the loop runs from the last byte down, whatever the
        // machine's own byte order: 2C 01 00 00 gives 300. The cast then brings back the sign, FF
        // FF FF FF giving -1.
        for (std::size_t i = bytes.size(); i > 0; --i) {
            number = number << 8 | bytes[i - 1];
        }
        return static_cast<std::int32_t>(number);
    }
    return std::string();
}

void RegistrySetValue(std::uint32_t root, const std::string& subkey, const std::string& name,
                      const RegistryArgument& value)
{
    // The type, and an overflow, are settled before anything is opened.
    std::optional<std::int32_t> number;
    // A filled number selects REG_DWORD below. A text that reads as a number loses its spelling:
    // "007" is stored as 7 and "1.5" as 2, and "5000000000" throws instead of being kept as text.
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        number = checkedLong(*integer);
    } else if (const auto parsed = readNumber(std::get<std::string>(value))) {
        number = checkedLong(*parsed);
    }

    useInstalledDefaults();
    const ScopedSettingsKey key(platform::createSettingsKey(root, ansi(subkey)));
    if (!key) {
        return;
    }
    if (number) {
        const auto bits = static_cast<std::uint32_t>(*number);
        std::array<std::uint8_t, 4> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
        }
        platform::writeSettingsValue(key.get(), ansi(name), platform::kRegDword, bytes);
    } else {
        std::string text = ansi(trimSpaces(std::get<std::string>(value)));
        // The stored size includes the closing NUL, so an empty text is written as one byte.
        // RegistryGetValue cuts at the first NUL, so anything after a NUL inside the text would
        // not come back.
        text += '\0';
        platform::writeSettingsValue(key.get(), ansi(name), platform::kRegSz, bytesOf(text));
    }
}

void RegistryCreateKey(std::uint32_t root, const std::string& subkey)
{
    useInstalledDefaults();
    const ScopedSettingsKey key(platform::createSettingsKey(root, ansi(subkey)));
}

bool RegistryKeyExists(std::uint32_t root, const std::string& subkey)
{
    useInstalledDefaults();
    const ScopedSettingsKey key(platform::openSettingsKey(root, ansi(subkey)));
    return static_cast<bool>(key);
}

void RegistryDeleteValue(std::uint32_t root, const std::string& subkey, const std::string& name)
{
    // This call also sets the default file, which is why it is not done here. The key is opened a
    // second time below and tested again, since it may have gone in between.
    if (!RegistryKeyExists(root, subkey)) {
        return;
    }
    const ScopedSettingsKey key(platform::openSettingsKey(root, ansi(subkey)));
    if (key) {
        platform::deleteSettingsValue(key.get(), ansi(name));
    }
}

std::optional<std::int64_t> RegistryNumber(const RegistryValue& value)
{
    if (const auto* number = std::get_if<std::int32_t>(&value)) {
        return *number;
    }
    // The empty text of an absent value gives no number, not 0. A text can also hold a number
    // beyond 32 bits, hence the wider result.
    return readNumber(std::get<std::string>(value));
}

#ifndef _WIN32
std::string InstalledDefaultSettingsFile(const std::string& programFolder)
{
    const std::filesystem::path besideProgram =
        std::filesystem::path(programFolder) / build::kDefaultRegistryFromProgram;
    std::error_code error;
    // An empty folder is ruled out because the path would then be looked up from the current
    // directory. With the error code, a file that cannot be examined counts as absent instead of
    // throwing.
    if (!programFolder.empty() && std::filesystem::is_regular_file(besideProgram, error)) {
        return besideProgram.lexically_normal().string();
    }
    return build::kDefaultRegistryFile;
}
#endif

} // namespace updater
