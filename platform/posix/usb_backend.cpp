/*
 * Finds USB units whose vendor and product ids are on a list, announces their coming and going,
 * and opens connections for control and bulk OUT transfers. start() makes a Hub that the threads
 * and the open connections share; stop() takes it out of the backend and ends the threads. A
 * hotplug event just sets a flag and wakes the watcher, which lists the units again and announces
 * the differences; without hotplug it does so at an interval. Transfers are submitted
 * asynchronously and waited for, so that shutdown() can cancel one from another thread.
 */
#include "platform/device_backend.h"
#include "platform/messages.h"
#include "platform/details.h"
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
#include <vector>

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
    case LIBUSB_ERROR_INTERRUPTED: return "the handle is closed";
    default: return std::string("USB transfer failed: ") + libusb_error_name(code);
    }
}

// Three digits each, as the device nodes are named: bus 1, address 7 gives /dev/bus/usb/001/007.
std::string nodeOf(int bus, int address)
{
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, address);
    return node;
}

// Everything the backend, its threads and its open connections share. The last one to let go
// ends the libusb context, after which libusb calls back no more.
struct Hub {
    // Stays null when libusb could not start; the backend then lists and opens nothing.
    libusb_context* context = nullptr;
    UsbBackendOptions options;

    // Guards `changed` and `told`. `stopping` is atomic, yet stop() sets it under this mutex so
    // that the watcher cannot miss it on its way to sleep.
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
        // libusb_exit() takes null for the default context, which is not this Hub's to end.
        if (context != nullptr) {
            libusb_exit(context);
        }
    }

    bool wanted(const libusb_device_descriptor& descriptor) const
    {
        return std::find(options.ids.begin(), options.ids.end(), UsbId{descriptor.idVendor, descriptor.idProduct}) !=
            options.ids.end();
    }

    // Says once per path why the unit cannot be opened: to support in a detail, and to the
    // user in a notice when they can do something about it. A rescan that tries again stays quiet.
    void explainOnce(const std::string& path, const std::string& why, const std::string& advice = {})
    {
        {
            // The lock covers just the set: reporting runs outside it, so it holds up neither the
            // watcher nor a hotplug callback.
            std::lock_guard lock(mutex);
            if (!told.insert(path).second) {
                return;
            }
        }
        reportDetail(why);
        if (!advice.empty()) {
            notice(advice);
        }
    }
};

// Owns one listing. Its device pointers hold only while it lives, as the destructor also drops the
// list's references; libusb_open() takes a reference of its own.
class DeviceList {
public:
    explicit DeviceList(libusb_context* context)
    {
        const ssize_t n = context != nullptr ? libusb_get_device_list(context, &devices_) : 0;
        // A negative count is an error code and reads as no devices.
        count_ = n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    ~DeviceList()
    {
        if (devices_ != nullptr) {
            libusb_free_device_list(devices_, 1);
        }
    }
    // A copy would free the same list twice.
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
        // `visit` returns true to end the walk. It must not keep the device pointer, which goes
        // with the list.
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

// An interface of -1 means no such endpoint was found: nothing is claimed then, and write() fails
// while control() still works.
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
    // The inner break leaves just one interface; the test on `found` ends the outer loop.
    for (int i = 0; i < config->bNumInterfaces && found.interface < 0; ++i) {
        const libusb_interface& interface = config->interface[i];
        if (interface.num_altsetting < 1) {
            continue;
        }
        // Only the first alternate setting counts, since no other is ever selected here.
        const libusb_interface_descriptor& setting = interface.altsetting[0];
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
            // The low two bits of the attributes are the transfer type, the top bit of the address
            // the direction: attributes 0x02 with address 0x02 match, address 0x81 is an IN
            // endpoint.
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

// A transfer's end, as libusb reports it, in the form of its synchronous calls: a count of bytes
// moved and 0, or an error.
struct TransferEnd {
    int error = 0;
    int moved = 0;
};

// Puts a transfer's end into the same codes as a failed submission, so that failureText() serves
// both. A cancelled transfer gets the code run() returns for a connection already closed.
int errorOf(libusb_transfer_status status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return 0;
    case LIBUSB_TRANSFER_TIMED_OUT: return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL: return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE: return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_CANCELLED: return LIBUSB_ERROR_INTERRUPTED;
    case LIBUSB_TRANSFER_OVERFLOW: return LIBUSB_ERROR_OVERFLOW;
    default: return LIBUSB_ERROR_IO;
    }
}

void LIBUSB_CALL onTransferDone(libusb_transfer* transfer)
{
    // May run on the events thread or on any thread waiting in run(). The flag lives on the stack
    // of the waiting run(), which may go on and free the transfer once it is set, so nothing may
    // be touched after this store.
    std::atomic_ref<int>(*static_cast<int*>(transfer->user_data)).store(1);
}

// Holds the Hub so that the libusb context outlives the handle: the destructor body closes the
// handle before the member lets the Hub go. An open connection therefore keeps working storage
// even after stop().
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
        const std::uint8_t requestType = input[0];
        const std::uint8_t request = input[1];
        // Little-endian, as in the USB set-up packet: bytes 0x34 0x12 give 0x1234.
        const auto word = [&](std::size_t at) { return static_cast<std::uint16_t>(input[at] | input[at + 1] << 8); };
        const std::uint16_t value = word(2);
        const std::uint16_t index = word(4);
        const std::uint16_t length = word(6);
        const bool toHost = (requestType & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
        std::uint16_t carried = 0;
        if (toHost) {
            // Asks the unit for no more than the caller can take: a length of 64 with room for 18
            // requests 18.
            carried = static_cast<std::uint16_t>(std::min<std::size_t>(length, output.size()));
        } else {
            // Data to the unit is refused, not cut, when it does not fit: a record of 20 bytes has
            // room for 12, so a length of 13 fails.
            const std::size_t room = std::min(kRecordDataSize, input.size() - kSetupSize);
            if (length > room) {
                return Count::failure("the request carries more data than its record holds");
            }
            carried = length;
        }
        // libusb wants the set-up packet in front of the data.
        std::vector<unsigned char> buffer(LIBUSB_CONTROL_SETUP_SIZE + carried);
        // Must come before libusb_fill_control_transfer(), which takes the transfer's length from
        // this packet.
        libusb_fill_control_setup(buffer.data(), requestType, request, value, index, carried);
        if (!toHost) {
            std::copy_n(input.begin() + kSetupSize, carried, buffer.begin() + LIBUSB_CONTROL_SETUP_SIZE);
        }
        const TransferEnd end = run([&](libusb_transfer* transfer) {
            libusb_fill_control_transfer(transfer, handle_, buffer.data(), onTransferDone, nullptr,
                                         hub_->options.controlTimeoutMs);
        });
        if (end.error != 0) {
            return Count::failure(Error{end.error, failureText(end.error), ErrorSource::Libusb});
        }
        // The count leaves out the set-up packet, so the answer starts behind it in the buffer and
        // `moved` is the caller's byte count as it stands.
        const auto moved = static_cast<std::size_t>(std::max(end.moved, 0));
        if (toHost) {
            std::copy_n(buffer.begin() + LIBUSB_CONTROL_SETUP_SIZE, std::min<std::size_t>(moved, carried),
                        output.begin());
        }
        return static_cast<std::uint32_t>(moved);
    }

    Count write(std::span<const std::uint8_t> bytes) override
    {
        if (out_.interface < 0) {
            return Count::failure("the unit has no bulk OUT endpoint");
        }
        // libusb counts a transfer's bytes in an int.
        if (bytes.size() > INT_MAX) {
            return Count::failure("write too long");
        }
        const TransferEnd end = run([&](libusb_transfer* transfer) {
            // libusb takes a mutable buffer for both directions; an OUT transfer only reads it.
            libusb_fill_bulk_transfer(transfer, handle_, out_.endpoint, const_cast<std::uint8_t*>(bytes.data()),
                                      static_cast<int>(bytes.size()), onTransferDone, nullptr,
                                      hub_->options.writeTimeoutMs);
        });
        // Bytes the unit took before a failure are reported as a short write, as a driver does.
        if (end.error != 0 && end.moved <= 0) {
            return Count::failure(Error{end.error, failureText(end.error), ErrorSource::Libusb});
        }
        return static_cast<std::uint32_t>(end.moved);
    }

    // The transfer in progress is called back at once: the call waiting on it fails now, not at
    // the end of its time-out.
    void shutdown() override
    {
        // The same lock covers the submission in run(): either run() sees `closed_` and submits
        // nothing, or the transfer is already in `inFlight_` and is cancelled here. The handle
        // stays open until the destructor, as run() may still be using it.
        std::lock_guard lock(inFlightLock_);
        closed_ = true;
        if (inFlight_ != nullptr) {
            libusb_cancel_transfer(inFlight_);
        }
    }

private:
    // One transfer, filled by `fill`, submitted and waited for; its time-out bounds it whole.
    template <class Fill>
    TransferEnd run(Fill fill)
    {
        // Calls on one connection must not overlap: `inFlight_` has room for one transfer, and
        // shutdown() reaches that one alone.
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        if (transfer == nullptr) {
            return {LIBUSB_ERROR_NO_MEM, 0};
        }
        fill(transfer);
        int completed = 0;
        // Set after `fill`, whose libusb helpers write a null user_data, and before the
        // submission, since the callback may come at once.
        transfer->user_data = &completed;
        {
            std::lock_guard lock(inFlightLock_);
            const int submitted = closed_ ? LIBUSB_ERROR_INTERRUPTED : libusb_submit_transfer(transfer);
            if (submitted != 0) {
                libusb_free_transfer(transfer);
                return {submitted, 0};
            }
            inFlight_ = transfer;
        }
        // As libusb's own synchronous calls wait: handling events here, or waiting for the
        // thread that handles them.
        while (std::atomic_ref<int>(completed).load() == 0) {
            timeval tv{1, 0};
            libusb_handle_events_timeout_completed(hub_->context, &tv, &completed);
        }
        {
            std::lock_guard lock(inFlightLock_);
            // Cleared under the lock before the transfer is freed, so that shutdown() cannot
            // cancel one that is gone.
            inFlight_ = nullptr;
        }
        const TransferEnd end{errorOf(transfer->status), transfer->actual_length};
        libusb_free_transfer(transfer);
        return end;
    }

    std::shared_ptr<Hub> hub_;
    libusb_device_handle* handle_;
    BulkOut out_;
    std::mutex inFlightLock_;
    libusb_transfer* inFlight_ = nullptr;
    bool closed_ = false;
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
    // Zero keeps the callback registered; any other value would end it after one event.
    return 0;
}

// Compares the units announced so far with those present, removals first: known {A, B} against
// present {B, C} announces that A left, then that C came. The watcher thread alone calls this, so
// `known` needs no lock.
void rescan(Hub& hub)
{
    const auto present = presentUnits(hub);
    for (auto it = hub.known.begin(); it != hub.known.end() && !hub.stopping;) {
        if (present.contains(*it)) {
            ++it;
            continue;
        }
        // Copied, because erasing the entry destroys the string the announcement still needs.
        const std::string path = *it;
        it = hub.known.erase(it);
        {
            std::lock_guard lock(hub.mutex);
            // A unit that returns under this path gets its open problem explained again.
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
            // Cleared before the scan, not after: a change during the scan sets it again and
            // brings another round. Several changes before the wake-up share one scan.
            hub->changed = false;
        }
        if (hub->stopping) {
            break;
        }
        rescan(*hub);
    }
    hub->finished = true;
}

// While no unit is there, nothing but a hotplug event or the stop may wake this thread: a
// time-out would wake it for nothing, all day. libusb knows no endless wait, only a bounded one.
void handleEvents(const std::shared_ptr<Hub>& hub)
{
    constexpr time_t kQuietDaySeconds = 24 * 60 * 60;
    // Without stop()'s interrupt this would look at `stopping` only after an event or a full day
    // (86400 seconds). Transfers of open connections may be completed on this thread too.
    while (!hub->stopping) {
        timeval tv{kQuietDaySeconds, 0};
        libusb_handle_events_timeout_completed(hub->context, &tv, nullptr);
    }
}

class UsbBackend final : public DeviceBackend {
public:
    explicit UsbBackend(UsbBackendOptions options) : options_(std::move(options)) {}
    ~UsbBackend() override { stop(); }

    std::vector<std::string> interfaces(const Guid& interfaceClass) override
    {
        // A copy of the pointer keeps the Hub and its context alive through the scan, even if
        // stop() runs meanwhile.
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
            // Compared with a path rebuilt from the parsed parts. Ids, bus and address must all
            // agree, so another unit now at the same address is not opened in its place.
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
        // A second start changes nothing, also after one that found no USB; stop() empties `hub_`,
        // and the next start makes a new Hub.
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
            // Any device's event counts here; the ids are sorted out later by wanted(). If
            // registering fails, `hotplug` stays false and the watcher falls back to its interval.
            hub->hotplug = libusb_hotplug_register_callback(
                               hub->context,
                               static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                                 LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                               LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                               LIBUSB_HOTPLUG_MATCH_ANY, onHotplug, hub.get(), &hub->hotplugHandle) == 0;
        }
        // Must be filled before the threads start, as it belongs to the watcher from then on.
        // Units already there are not announced; interfaces() lists them.
        hub->known = presentUnits(*hub);
        // Without hotplug no thread is needed for events: a call waiting in run() handles its own.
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
            // Taken out under the lock and ended outside it, so that joining does not block other
            // calls on the backend. A second stop() finds nothing left to do.
            std::lock_guard lock(lifecycle_);
            hub = std::move(hub_);
            watcher = std::move(watcher_);
            events = std::move(events_);
        }
        if (!hub || hub->context == nullptr) {
            return;
        }
        {
            // Under the mutex, or the watcher could test `stopping`, miss the notification and
            // then sleep on.
            std::lock_guard lock(hub->mutex);
            hub->stopping = true;
        }
        hub->wake.notify_all();
        if (hub->hotplug) {
            // The callback holds a bare pointer to the Hub, so it is deregistered while `hub`
            // still keeps the Hub alive.
            libusb_hotplug_deregister_callback(hub->context, hub->hotplugHandle);
        }
        if (events.joinable()) {
            // Comes after `stopping` is set; the other way round the events thread could wake, see
            // no stop and wait again.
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

    // Returns null on failure, with the reason told once per path. Until the connection is made
    // the handle belongs to this method, so a failed claim has to close it.
    static std::unique_ptr<DeviceConnection> openUnit(const std::shared_ptr<Hub>& hub, const std::string& path,
                                                      libusb_device* device, const UsbLocation& location)
    {
        const std::string unit = nodeOf(location.bus, location.address);
        libusb_device_handle* handle = nullptr;
        const int opened = libusb_open(device, &handle);
        const auto failed = [&](const char* step, int code) {
            return "the USB unit at " + unit + " cannot be " + step + ": " +
                describe(Error{code, libusb_strerror(code), ErrorSource::Libusb});
        };
        if (opened == LIBUSB_ERROR_ACCESS) {
            hub->explainOnce(path, failed("opened", opened),
                             "No permission to open the USB unit at " + unit +
                                 ". Install the udev rule 70-halvoran.rules (it comes with the package; or "
                                 "copy it to /etc/udev/rules.d/), then unplug the unit and plug it in again.");
            return nullptr;
        }
        if (opened != 0) {
            hub->explainOnce(path, failed("opened", opened));
            return nullptr;
        }
        const BulkOut out = findBulkOut(device);
        // A unit without a bulk OUT endpoint is still opened, for control requests alone.
        if (out.interface >= 0) {
            // Set before the claim, because it is the claim that detaches a kernel driver;
            // releasing the interface attaches it again.
            libusb_set_auto_detach_kernel_driver(handle, 1); // not supported everywhere; harmless then
            const int claimed = libusb_claim_interface(handle, out.interface);
            if (claimed != 0) {
                if (claimed == LIBUSB_ERROR_BUSY) {
                    hub->explainOnce(path, failed("claimed", claimed),
                                     "The USB unit at " + unit +
                                         " is in use by another program; close it, then plug the unit in again.");
                } else {
                    hub->explainOnce(path, failed("claimed", claimed));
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

// Nothing is listed, opened or watched until start() is called.
std::shared_ptr<DeviceBackend> makeUsbBackend(UsbBackendOptions options)
{
    return std::make_shared<UsbBackend>(std::move(options));
}

} // namespace platform
