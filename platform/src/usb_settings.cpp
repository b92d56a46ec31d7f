/*
 * Reads the USB settings from the environment and converts between a unit's USB location and its
 * interface path. The id list is split into accepted ids, rejected entries and an off switch, and
 * the options are built from these, with notices for what was not usable. Paths have a fixed
 * layout, so the way back checks the total length first and then takes the fields at fixed
 * offsets.
 */
#include "device_layer.h"

#include "platform/device_backend.h"
#include "platform/notices.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#ifndef HALVORAN_DEFAULT_USB_ID
#define HALVORAN_DEFAULT_USB_ID "1209:0001"
#endif

namespace platform {
namespace {

constexpr std::string_view kPathPrefix = "\\\\?\\usb#";

std::optional<std::uint16_t> hex16(std::string_view text)
{
    if (text.size() != 4) {
        return std::nullopt;
    }
    std::uint16_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // The parse must reach the end of the text: "12g4" stops at the 'g' without an error and would
    // pass as 0x12.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<int> decimal(std::string_view text, int max)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value too large for int arrives as an error, but a minus sign is accepted by from_chars,
    // so negative numbers need their own check.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0 || value > max) {
        return std::nullopt;
    }
    return value;
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    for (auto& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// A positive number of milliseconds from the environment, or the default with a notice.
std::uint32_t millisecondsSetting(const char* name, std::uint32_t fallback)
{
    const char* text = std::getenv(name);
    // An empty variable counts as unset and gives no notice; "0" and "abc" do give one.
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    const auto value = decimal(text, 3600000);
    if (!value || *value == 0) {
        notice(std::string(name) + "=\"" + text + "\" is not a number of milliseconds from 1 to 3600000; using " +
               std::to_string(fallback) + ".");
        return fallback;
    }
    return static_cast<std::uint32_t>(*value);
}

} // namespace

UsbIdList parseUsbIds(std::string_view text)
{
    UsbIdList list;
    const std::string whole = lowered(text);
    // The switch works only as the entire text: in "none,1209:0001" the word is an ordinary entry
    // and is rejected.
    if (whole == "none" || whole == "off") {
        list.off = true;
        return list;
    }
    std::size_t at = 0;
    while (at < text.size()) {
        // Each separator ends an entry, so the ", " in "1209:0001, 1209:0002" leaves an empty one
        // between comma and space, which is skipped.
        const std::size_t end = text.find_first_of(", ;\t", at);
        const std::string_view entry =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        if (entry.empty()) {
            continue;
        }
        const auto colon = entry.find(':');
        // Without a colon both halves are nothing and the entry is rejected. A second colon falls
        // into the product part, where hex16 refuses it.
        const auto vendor = colon == std::string_view::npos ? std::nullopt : hex16(entry.substr(0, colon));
        const auto product = colon == std::string_view::npos ? std::nullopt : hex16(entry.substr(colon + 1));
        if (vendor && product) {
            list.ids.push_back({*vendor, *product});
        } else {
            list.rejected.emplace_back(entry);
        }
    }
    return list;
}

std::optional<UsbBackendOptions> usbOptionsFromEnvironment()
{
    const char* setting = std::getenv("HALVORAN_USB_ID");
    UsbIdList list = parseUsbIds(setting != nullptr && *setting != '\0' ? setting : HALVORAN_DEFAULT_USB_ID);
    // Nothing is returned only for the off switch; a list without a usable id goes on to the
    // default below.
    if (list.off) {
        return std::nullopt;
    }
    // Reported before the fallback, which replaces the list together with its rejected entries.
    for (const auto& entry : list.rejected) {
        notice("HALVORAN_USB_ID: \"" + entry + "\" is not a USB id of the form vvvv:pppp (hexadecimal); ignored.");
    }
    if (list.ids.empty()) {
        list = parseUsbIds(HALVORAN_DEFAULT_USB_ID);
        notice(std::string("HALVORAN_USB_ID names no usable id; looking for units with the id ") +
               HALVORAN_DEFAULT_USB_ID + ".");
    }
    UsbBackendOptions options;
    options.ids = std::move(list.ids);
    // The value the options start with serves as the fallback.
    options.controlTimeoutMs = millisecondsSetting("HALVORAN_USB_CONTROL_TIMEOUT_MS", options.controlTimeoutMs);
    options.writeTimeoutMs = millisecondsSetting("HALVORAN_USB_WRITE_TIMEOUT_MS", options.writeTimeoutMs);
    const char* rescan = std::getenv("HALVORAN_USB_RESCAN");
    // Only "1" turns it on; "true" leaves it off.
    options.rescan = rescan != nullptr && std::string_view(rescan) == "1";
    return options;
}

std::string usbInterfacePath(UsbId id, int bus, int address)
{
    char middle[40];
    // The zero padding gives the fixed width that usbLocationFromPath counts on: id 1209:0001 on
    // bus 1, address 4 becomes "vid_1209&pid_0001#001.004#". A bus or address above 255 would not
    // be read back.
    std::snprintf(middle, sizeof middle, "vid_%04x&pid_%04x#%03d.%03d#", id.vendor, id.product, bus, address);
    return std::string(kPathPrefix) + middle + toString(kUnitInterfaceClass);
}

std::optional<UsbLocation> usbLocationFromPath(std::string_view path)
{
    // vid_vvvv&pid_pppp#bbb.aaa#{guid}
    // Appended, not "#" + ...: GCC 12 at -O3 takes that insert for an overlapping copy (-Wrestrict).
    std::string guid(1, '#');
    guid += toString(kUnitInterfaceClass);
    // 8 characters for vid_vvvv, 9 for &pid_pppp and 8 for #bbb.aaa; the '#' that follows is
    // counted with the guid.
    constexpr std::size_t kMiddle = 25;
    if (path.size() != kPathPrefix.size() + kMiddle + guid.size()) {
        return std::nullopt;
    }
    std::string text = lowered(path);
    // The two path forms differ only in the third character, so changing it lets one prefix check
    // serve both.
    if (text.starts_with("\\\\.\\")) {
        text[2] = '?';
    }
    // The path was lowered but guid was not, so the match relies on toString giving lower-case
    // letters.
    if (!text.starts_with(kPathPrefix) || !text.ends_with(guid)) {
        return std::nullopt;
    }
    const std::string_view middle = std::string_view(text).substr(kPathPrefix.size(), kMiddle);
    // Offsets within the middle: vendor at 4, product at 13, bus at 18, address at 22. The length
    // check above makes every index here exist.
    if (!middle.starts_with("vid_") || middle.substr(8, 5) != "&pid_" || middle[17] != '#' || middle[21] != '.') {
        return std::nullopt;
    }
    const auto vendor = hex16(middle.substr(4, 4));
    const auto product = hex16(middle.substr(13, 4));
    const auto bus = decimal(middle.substr(18, 3), 255);
    const auto address = decimal(middle.substr(22, 3), 255);
    if (!vendor || !product || !bus || !address) {
        return std::nullopt;
    }
    return UsbLocation{{*vendor, *product}, *bus, *address};
}

} // namespace platform
