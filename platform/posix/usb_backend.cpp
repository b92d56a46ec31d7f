#include "platform/device_backend.h"
#include "platform/messages.h"
#include "platform/notices.h"

#include "backend_watch.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

namespace platform {
namespace {

using Count = Result<std::uint32_t>;

constexpr std::size_t kSetupSize = 8;
// The record's data area: what a host-to-device request can carry.
constexpr std::size_t kRecordDataSize = 56;

std::string failureText(int code)
{
    switch (code) {
    case LIBUSB_ERROR_NO_DEVICE: return "the unit is gone";
    case LIBUSB_ERROR_PIPE: return "the unit stalled the request";
    case LIBUSB_ERROR_TIMEOUT: return "the unit did not answer in time";
    default: return std::string("USB transfer failed: ") + libusb_error_name(code);
    }
}

std::string nodeOf(int bus, int address)
{
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, address);
    return node;
}

// Everything the backend, its threads and its open connections share. The last one to let go
// ends the libusb context, after which libusb calls back no more.
struct Hub {
    libusb_context* context = nullptr;
    UsbBackendOptions options;

    std::mutex mutex;
    std::condition_variable wake;
    bool changed = false;
    std::set<std::string> told; // paths whose open problem was already explained

    std::atomic<bool> stopping{false};
    std::atomic<bool> finished{false};
    bool hotplug = false;
    libusb_hotplug_callback_handle hotplugHandle{};
    std::set<std::string> known; // the watcher's own, once started

    ~Hub()
    {
        if (context != nullptr) {
            libusb_exit(context);
        }
    }

    bool wanted(const libusb_device_descriptor& descriptor) const
    {
        return std::find(options.ids.begin(), options.ids.end(), UsbId{descriptor.idVendor, descriptor.idProduct}) !=
               options.ids.end();
    }

    // Says once per path why the unit cannot be opened, when the user can do something about it.
    void explainOnce(const std::string& path, const std::string& sentence)
    {
        {
            std::lock_guard lock(mutex);
            if (!told.insert(path).second) {
                return;
            }
        }
        notice(sentence);
    }
};

class DeviceList {
public:
    explicit DeviceList(libusb_context* context)
    {
        const ssize_t n = context != nullptr ? libusb_get_device_list(context, &devices_) : 0;
        count_ = n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    ~DeviceList()
    {
        if (devices_ != nullptr) {
            libusb_free_device_list(devices_, 1);
        }
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    std::span<libusb_device*> devices() const { return {devices_, count_}; }

private:
    libusb_device** devices_ = nullptr;
    std::size_t count_ = 0;
};

// The present units, by interface path.
template <class Visit>
void forEachUnit(const Hub& hub, Visit visit)
{
    const DeviceList list(hub.context);
    for (libusb_device* device : list.devices()) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(device, &descriptor) != 0 || !hub.wanted(descriptor)) {
            continue;
        }
        const int bus = libusb_get_bus_number(device);
        const int address = libusb_get_device_address(device);
        if (visit(usbInterfacePath({descriptor.idVendor, descriptor.idProduct}, bus, address), device)) {
            return;
        }
    }
}

std::set<std::string> presentUnits(const Hub& hub)
{
    std::set<std::string> paths;
    forEachUnit(hub, [&](std::string path, libusb_device*) {
        paths.insert(std::move(path));
        return false;
    });
    return paths;
}

struct BulkOut {
    int interface = -1;
    unsigned char endpoint = 0;
};

// The first bulk OUT endpoint of the active configuration and the interface it belongs to.
BulkOut findBulkOut(libusb_device* device)
{
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0 || config == nullptr) {
        return {};
    }
    BulkOut found;
    for (int i = 0; i < config->bNumInterfaces && found.interface < 0; ++i) {
        const libusb_interface& interface = config->interface[i];
        if (interface.num_altsetting < 1) {
            continue;
        }
        const libusb_interface_descriptor& setting = interface.altsetting[0];
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
            if ((endpoint.bmAttributes & 0x03) == LIBUSB_TRANSFER_TYPE_BULK &&
                (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_OUT) {
                found = {setting.bInterfaceNumber, endpoint.bEndpointAddress};
                break;
            }
        }
    }
    libusb_free_config_descriptor(config);
    return found;
}

class UsbConnection final : public DeviceConnection {
public:
    UsbConnection(std::shared_ptr<Hub> hub, libusb_device_handle* handle, BulkOut out)
        : hub_(std::move(hub)), handle_(handle), out_(out)
    {
    }

    ~UsbConnection() override
    {
        if (out_.interface >= 0) {
            libusb_release_interface(handle_, out_.interface);
        }
        libusb_close(handle_);
    }

    // Bytes 0 to 7 of the record are the set-up packet of the transfer to perform.
    Count control(std::uint32_t code, std::span<const std::uint8_t> input, std::span<std::uint8_t> output) override
    {
        if (code != kVendorRequestControlCode || input.size() < kSetupSize) {
            return Count::failure("unsupported device control");
        }
        if (closed_) {
            return Count::failure("the handle is closed");
        }
        const std::uint8_t requestType = input[0];
        const std::uint8_t request = input[1];
        const auto word = [&](std::size_t at) { return static_cast<std::uint16_t>(input[at] | input[at + 1] << 8); };
        const std::uint16_t value = word(2);
        const std::uint16_t index = word(4);
        const std::uint16_t length = word(6);
        const unsigned timeout = hub_->options.controlTimeoutMs;
        int result = 0;
        if ((requestType & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN) {
            const auto wanted = static_cast<std::uint16_t>(std::min<std::size_t>(length, output.size()));
            result = libusb_control_transfer(handle_, requestType, request, value, index, output.data(), wanted, timeout);
        } else {
            const std::size_t room = std::min(kRecordDataSize, input.size() - kSetupSize);
            if (length > room) {
                return Count::failure("the request carries more data than its record holds");
            }
            std::array<unsigned char, kRecordDataSize> data{};
            std::copy_n(input.begin() + kSetupSize, length, data.begin());
            result = libusb_control_transfer(handle_, requestType, request, value, index, data.data(), length, timeout);
        }
        if (result < 0) {
            return Count::failure(failureText(result));
        }
        return static_cast<std::uint32_t>(result);
    }

    Count write(std::span<const std::uint8_t> bytes) override
    {
        if (closed_) {
            return Count::failure("the handle is closed");
        }
        if (out_.interface < 0) {
            return Count::failure("the unit has no bulk OUT endpoint");
        }
        if (bytes.size() > INT_MAX) {
            return Count::failure("write too long");
        }
        int transferred = 0;
        // libusb takes a mutable buffer for both directions; an OUT transfer only reads it.
        const int result = libusb_bulk_transfer(handle_, out_.endpoint, const_cast<std::uint8_t*>(bytes.data()),
                                                static_cast<int>(bytes.size()), &transferred,
                                                hub_->options.writeTimeoutMs);
        // Bytes the unit took before a failure are reported as a short write, as a driver does.
        if (result != 0 && transferred <= 0) {
            return Count::failure(failureText(result));
        }
        return static_cast<std::uint32_t>(transferred);
    }

    // Transfers have time-outs; a call in progress ends within them.
    void shutdown() override { closed_ = true; }

private:
    std::shared_ptr<Hub> hub_;
    libusb_device_handle* handle_;
    BulkOut out_;
    std::atomic<bool> closed_{false};
};

int LIBUSB_CALL onHotplug(libusb_context*, libusb_device*, libusb_hotplug_event, void* user)
{
    // Runs inside libusb's event handling: only note the change, the watcher does the rest.
    auto* hub = static_cast<Hub*>(user);
    {
        std::lock_guard lock(hub->mutex);
        hub->changed = true;
    }
    hub->wake.notify_all();
    return 0;
}

void rescan(Hub& hub)
{
    const auto present = presentUnits(hub);
    for (auto it = hub.known.begin(); it != hub.known.end() && !hub.stopping;) {
        if (present.contains(*it)) {
            ++it;
            continue;
        }
        const std::string path = *it;
        it = hub.known.erase(it);
        {
            std::lock_guard lock(hub.mutex);
            hub.told.erase(path);
        }
        announceRemoval(kUnitInterfaceClass, path);
    }
    for (const auto& path : present) {
        if (hub.stopping) {
            return;
        }
        if (hub.known.insert(path).second) {
            announceArrival(kUnitInterfaceClass, path);
        }
    }
}

void watch(const std::shared_ptr<Hub>& hub)
{
    const auto interval = std::chrono::milliseconds(hub->options.rescanIntervalMs);
    while (!hub->stopping) {
        {
            std::unique_lock lock(hub->mutex);
            const auto ready = [&] { return hub->changed || hub->stopping; };
            if (hub->hotplug) {
                hub->wake.wait(lock, ready);
            } else {
                hub->wake.wait_for(lock, interval, ready);
            }
            hub->changed = false;
        }
        if (hub->stopping) {
            break;
        }
        rescan(*hub);
    }
    hub->finished = true;
}

void handleEvents(const std::shared_ptr<Hub>& hub)
{
    while (!hub->stopping) {
        timeval tv{1, 0};
        libusb_handle_events_timeout_completed(hub->context, &tv, nullptr);
    }
}

class UsbBackend final : public DeviceBackend {
public:
    explicit UsbBackend(UsbBackendOptions options) : options_(std::move(options)) {}
    ~UsbBackend() override { stop(); }

    std::vector<std::string> interfaces(const Guid& interfaceClass) override
    {
        const auto hub = currentHub();
        if (!hub || interfaceClass != kUnitInterfaceClass) {
            return {};
        }
        const auto present = presentUnits(*hub);
        return {present.begin(), present.end()};
    }

    std::unique_ptr<DeviceConnection> open(const std::string& path) override
    {
        const auto location = usbLocationFromPath(path);
        const auto hub = location ? currentHub() : nullptr;
        if (!hub) {
            return nullptr;
        }
        std::unique_ptr<DeviceConnection> connection;
        forEachUnit(*hub, [&](const std::string& unitPath, libusb_device* device) {
            if (unitPath != usbInterfacePath(location->id, location->bus, location->address)) {
                return false;
            }
            connection = openUnit(hub, unitPath, device, *location);
            return true;
        });
        return connection;
    }

    void start() override
    {
        std::lock_guard lock(lifecycle_);
        if (hub_) {
            return;
        }
        auto hub = std::make_shared<Hub>();
        hub->options = options_;
        if (libusb_init(&hub->context) != 0) {
            hub->context = nullptr; // no USB here: the backend lists nothing
            hub_ = std::move(hub);
            return;
        }
        // Watch first, then take stock: a unit that appears in between is known, not lost.
        if (!options_.rescan && libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0) {
            hub->hotplug = libusb_hotplug_register_callback(
                               hub->context,
                               static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                                 LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                               LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                               LIBUSB_HOTPLUG_MATCH_ANY, onHotplug, hub.get(), &hub->hotplugHandle) == 0;
        }
        hub->known = presentUnits(*hub);
        if (hub->hotplug) {
            events_ = std::thread(handleEvents, hub);
        }
        watcher_ = std::thread(watch, hub);
        hub_ = std::move(hub);
    }

    void stop() override
    {
        std::shared_ptr<Hub> hub;
        std::thread watcher;
        std::thread events;
        {
            std::lock_guard lock(lifecycle_);
            hub = std::move(hub_);
            watcher = std::move(watcher_);
            events = std::move(events_);
        }
        if (!hub || hub->context == nullptr) {
            return;
        }
        {
            std::lock_guard lock(hub->mutex);
            hub->stopping = true;
        }
        hub->wake.notify_all();
        if (hub->hotplug) {
            libusb_hotplug_deregister_callback(hub->context, hub->hotplugHandle);
        }
        if (events.joinable()) {
            libusb_interrupt_event_handler(hub->context);
            events.join();
        }
        detail::retireWatcher(watcher, hub->finished);
    }

private:
    std::shared_ptr<Hub> currentHub()
    {
        std::lock_guard lock(lifecycle_);
        return hub_ && hub_->context != nullptr ? hub_ : nullptr;
    }

    static std::unique_ptr<DeviceConnection> openUnit(const std::shared_ptr<Hub>& hub, const std::string& path,
                                                      libusb_device* device, const UsbLocation& location)
    {
        const std::string unit = nodeOf(location.bus, location.address);
        libusb_device_handle* handle = nullptr;
        const int opened = libusb_open(device, &handle);
        if (opened == LIBUSB_ERROR_ACCESS) {
            hub->explainOnce(path, "No permission to open the USB unit at " + unit +
                                       ". Install the udev rule 70-halvoran.rules (it comes with the package; or "
                                       "copy it to /etc/udev/rules.d/), then unplug the unit and plug it in again.");
            return nullptr;
        }
        if (opened != 0) {
            return nullptr;
        }
        const BulkOut out = findBulkOut(device);
        if (out.interface >= 0) {
            libusb_set_auto_detach_kernel_driver(handle, 1); // not supported everywhere; harmless then
            const int claimed = libusb_claim_interface(handle, out.interface);
            if (claimed != 0) {
                if (claimed == LIBUSB_ERROR_BUSY) {
                    hub->explainOnce(path, "The USB unit at " + unit +
                                               " is in use by another program; close it, then plug the unit in again.");
                }
                libusb_close(handle);
                return nullptr;
            }
        }
        return std::make_unique<UsbConnection>(hub, handle, out);
    }

    UsbBackendOptions options_;
    std::mutex lifecycle_;
    std::shared_ptr<Hub> hub_;
    std::thread watcher_;
    std::thread events_;
};

} // namespace

std::shared_ptr<DeviceBackend> makeUsbBackend(UsbBackendOptions options)
{
    return std::make_shared<UsbBackend>(std::move(options));
}

} // namespace platform
