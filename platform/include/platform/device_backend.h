#pragma once

// The seam between the device layer and the buses behind it (the simulated bus, USB, or a
// test's own double). A backend lists and opens interfaces and announces arrivals and removals;
// the layer owns handles, registrations and broadcasts.

#include "platform/devices.h"

#include <memory>
#include <optional>
#include <string_view>

namespace platform {

class DeviceConnection {
public:
    virtual ~DeviceConnection() = default;
    virtual Result<std::uint32_t> control(std::uint32_t code, std::span<const std::uint8_t> input,
                                          std::span<std::uint8_t> output) = 0;
    virtual Result<std::uint32_t> write(std::span<const std::uint8_t> bytes) = 0;
    // Makes a call in progress on another thread fail soon; the handle is being closed.
    virtual void shutdown() {}
};

class DeviceBackend {
public:
    virtual ~DeviceBackend() = default;
    // Paths in the "\\?\..." form.
    virtual std::vector<std::string> interfaces(const Guid& interfaceClass) = 0;
    // Null when the path is not this backend's or the open failed.
    virtual std::unique_ptr<DeviceConnection> open(const std::string& path) = 0;
    // Called when attached and detached; a backend that watches its bus starts and stops here.
    virtual void start() {}
    virtual void stop() {}
};

// Backends are asked in the order they were attached. The simulated bus named by
// HALVORAN_SIM_BUS is attached at the layer's first use.
void attachBackend(std::shared_ptr<DeviceBackend> backend);
void detachBackend(const std::shared_ptr<DeviceBackend>& backend);

// Called by a backend, on any thread but a window's: broadcasts to the registered windows and
// returns when they have handled it. A removal first closes the connections open on the path.
void announceArrival(const Guid& interfaceClass, const std::string& path);
void announceRemoval(const Guid& interfaceClass, const std::string& path);

struct SimulatedBusOptions {
    std::string folder;
    bool polling = false; // scan every 200 ms instead of watching the folder
    // One frame and its whole answer, as the driver's time-out: a unit that trickles its answer
    // byte by byte past it is treated as gone, as one that says nothing.
    std::uint32_t replyDeadlineMs = 10000;
};

// The simulated bus: units on loopback TCP announced by NAME.unit files in a folder.
std::shared_ptr<DeviceBackend> makeSimulatedBus(SimulatedBusOptions options);

struct UsbId {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    friend bool operator==(const UsbId&, const UsbId&) = default;
};

struct UsbIdList {
    std::vector<UsbId> ids;
    std::vector<std::string> rejected; // entries that are not vvvv:pppp
    bool off = false;                  // "none" or "off": no USB at all
};

// "vvvv:pppp" entries in hexadecimal, separated by commas, semicolons or spaces.
UsbIdList parseUsbIds(std::string_view text);

struct UsbBackendOptions {
    std::vector<UsbId> ids;
    std::uint32_t controlTimeoutMs = 5000;
    std::uint32_t writeTimeoutMs = 10000;
    // Look for arrivals and removals by listing the bus at this interval instead of hotplug;
    // also the fallback where hotplug is not supported.
    bool rescan = false;
    std::uint32_t rescanIntervalMs = 500;
};

// The options the environment asks for (HALVORAN_USB_ID, HALVORAN_USB_CONTROL_TIMEOUT_MS,
// HALVORAN_USB_WRITE_TIMEOUT_MS, HALVORAN_USB_RESCAN); nothing when USB is switched off.
// Values that cannot be used are named through notice() and replaced by the defaults.
std::optional<UsbBackendOptions> usbOptionsFromEnvironment();

// "\\?\usb#vid_1209&pid_0001#001.005#{f8eb5fb8-a75f-4d93-ac57-6ade060026de}": the unit at
// bus 1, address 5. The address changes at every plug, so a path never names a later unit.
std::string usbInterfacePath(UsbId id, int bus, int address);

struct UsbLocation {
    UsbId id;
    int bus = 0;
    int address = 0;
};

// The unit a USB interface path names ("\\?\" or "\\.\" form).
std::optional<UsbLocation> usbLocationFromPath(std::string_view path);

// Units on USB, reached through libusb: control transfers, bulk writes, hotplug. A backend
// that cannot reach USB at all lists nothing.
std::shared_ptr<DeviceBackend> makeUsbBackend(UsbBackendOptions options);

} // namespace platform
