#pragma once

// The seam between the device layer and the buses behind it (the simulated bus, USB, or a
// test's own double). A backend lists and opens interfaces and announces arrivals and removals;
// the layer owns handles, registrations and broadcasts.

#include "platform/devices.h"

#include <memory>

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
};

// The simulated bus: units on loopback TCP announced by NAME.unit files in a folder.
std::shared_ptr<DeviceBackend> makeSimulatedBus(SimulatedBusOptions options);

} // namespace platform
