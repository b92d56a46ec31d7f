#include "platform/device_backend.h"
#include "platform/devices.h"
#include "platform/messages.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <string_view>

namespace platform {
namespace {

struct OpenHandle {
    std::shared_ptr<DeviceConnection> connection; // null once the device was removed
    std::string path;
};

struct Registration {
    WindowHandle window = 0;
    std::uint32_t deviceType = 0;
    Guid interfaceClass;             // class registrations
    DeviceHandle handle = kNoDevice; // handle registrations
};

struct DeviceLayer {
    std::mutex mutex;
    std::vector<std::shared_ptr<DeviceBackend>> backends;
    std::map<DeviceHandle, OpenHandle> handles;
    std::map<NotificationHandle, Registration> registrations;
    DeviceHandle lastHandle = 0;
    NotificationHandle lastRegistration = 0;
    // One announcement at a time, so that the broadcasts of a removal are never interleaved
    // with those of another arrival or removal.
    std::mutex announcing;
};

// Leaked on purpose: a backend's watcher thread may still announce while static objects are
// being destroyed at exit.
DeviceLayer& layer()
{
    static DeviceLayer* instance = new DeviceLayer;
    return *instance;
}

void attachTo(DeviceLayer& devices, std::shared_ptr<DeviceBackend> backend)
{
    if (!backend) {
        return;
    }
    {
        std::lock_guard lock(devices.mutex);
        if (std::find(devices.backends.begin(), devices.backends.end(), backend) != devices.backends.end()) {
            return;
        }
        devices.backends.push_back(backend);
    }
    backend->start();
}

void attachBusFromEnvironment()
{
    const char* folder = std::getenv("HALVORAN_SIM_BUS");
    if (folder == nullptr || *folder == '\0') {
        return;
    }
    const char* poll = std::getenv("HALVORAN_SIM_BUS_POLL");
    attachTo(layer(), makeSimulatedBus({folder, poll != nullptr && std::string_view(poll) == "1"}));
}

// The layer as its users see it: the first use attaches the bus named in the environment.
DeviceLayer& usedLayer()
{
    static std::once_flag once;
    std::call_once(once, attachBusFromEnvironment);
    return layer();
}

std::vector<std::shared_ptr<DeviceBackend>> backendsOf(DeviceLayer& devices)
{
    std::lock_guard lock(devices.mutex);
    return devices.backends;
}

// Interface paths compare as Windows compares them: without regard to case.
bool samePath(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::shared_ptr<DeviceConnection> connectionOf(DeviceHandle handle, std::string& reason)
{
    auto& devices = usedLayer();
    std::lock_guard lock(devices.mutex);
    const auto it = devices.handles.find(handle);
    if (it == devices.handles.end()) {
        reason = "no such device handle";
        return nullptr;
    }
    if (!it->second.connection) {
        reason = "the device was removed";
    }
    return it->second.connection;
}

std::uint32_t clampCount(std::uint32_t count, std::size_t room)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::min<std::uint64_t>(room, UINT32_MAX)));
}

std::vector<NotificationHandle> registrationsFor(DeviceLayer& devices,
                                                 const std::function<bool(const Registration&)>& matches)
{
    std::lock_guard lock(devices.mutex);
    std::vector<NotificationHandle> found;
    for (const auto& [notification, registration] : devices.registrations) {
        if (matches(registration)) {
            found.push_back(notification);
        }
    }
    return found;
}

// Sends one broadcast unless the registration was dropped meanwhile (a procedure may unregister
// while it handles an earlier broadcast). No lock is held: the procedure calls back into us.
void deliver(DeviceLayer& devices, NotificationHandle notification, std::uint32_t event, const void* record)
{
    WindowHandle window = 0;
    {
        std::lock_guard lock(devices.mutex);
        const auto it = devices.registrations.find(notification);
        if (it == devices.registrations.end()) {
            return;
        }
        window = it->second.window;
    }
    sendMessage(window, WM_DEVICECHANGE, event, reinterpret_cast<LParam>(record));
}

// The interface broadcast, with the path as its name: storage of whole words, so the record is
// aligned as its fields need.
class InterfaceRecord {
public:
    InterfaceRecord(const Guid& interfaceClass, const std::string& path)
    {
        constexpr std::size_t nameOffset = offsetof(BroadcastDeviceInterface, name);
        const std::size_t size = nameOffset + path.size() + 1;
        words_.assign((std::max(size, sizeof(BroadcastDeviceInterface)) + 3) / 4, 0);
        auto* record = new (words_.data()) BroadcastDeviceInterface{};
        record->size = static_cast<std::uint32_t>(size);
        record->deviceType = kBroadcastDeviceInterface;
        record->classGuid = interfaceClass;
        std::memcpy(reinterpret_cast<char*>(words_.data()) + nameOffset, path.data(), path.size());
    }
    const void* address() const { return words_.data(); }

private:
    std::vector<std::uint32_t> words_;
};

BroadcastHandle handleRecord(DeviceHandle handle, NotificationHandle notification)
{
    BroadcastHandle record{};
    record.size = sizeof(BroadcastHandle);
    record.deviceType = kBroadcastHandle;
    record.handle = handle;
    record.notification = notification;
    return record;
}

} // namespace

std::string toString(const Guid& guid)
{
    char text[39];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", guid.data1, guid.data2,
                  guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4],
                  guid.data4[5], guid.data4[6], guid.data4[7]);
    return text;
}

void attachBackend(std::shared_ptr<DeviceBackend> backend)
{
    attachTo(usedLayer(), std::move(backend));
}

void detachBackend(const std::shared_ptr<DeviceBackend>& backend)
{
    auto& devices = usedLayer();
    {
        std::lock_guard lock(devices.mutex);
        const auto it = std::find(devices.backends.begin(), devices.backends.end(), backend);
        if (it == devices.backends.end()) {
            return;
        }
        devices.backends.erase(it);
    }
    backend->stop();
}

std::optional<std::vector<std::string>> listInterfaces(const Guid& interfaceClass)
{
    try {
        std::vector<std::string> paths;
        for (const auto& backend : backendsOf(usedLayer())) {
            auto more = backend->interfaces(interfaceClass);
            paths.insert(paths.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        }
        return paths;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

DeviceHandle openDevice(const std::string& path)
{
    // Callers open the "\\.\" form of a listed "\\?\" path; backends know only the listed form.
    std::string listed = path;
    if (listed.starts_with("\\\\.\\")) {
        listed[2] = '?';
    }
    auto& devices = usedLayer();
    for (const auto& backend : backendsOf(devices)) {
        std::unique_ptr<DeviceConnection> connection = backend->open(listed);
        if (!connection) {
            continue;
        }
        std::lock_guard lock(devices.mutex);
        // Handles count up and skip live ones: a stale handle must not soon name another device.
        do {
            devices.lastHandle = devices.lastHandle == INT32_MAX ? 1 : devices.lastHandle + 1;
        } while (devices.handles.contains(devices.lastHandle));
        devices.handles.emplace(devices.lastHandle, OpenHandle{std::move(connection), listed});
        return devices.lastHandle;
    }
    return kNoDevice;
}

bool closeDevice(DeviceHandle handle)
{
    std::shared_ptr<DeviceConnection> connection;
    {
        auto& devices = usedLayer();
        std::lock_guard lock(devices.mutex);
        const auto it = devices.handles.find(handle);
        if (it == devices.handles.end()) {
            return false;
        }
        connection = std::move(it->second.connection);
        devices.handles.erase(it);
    }
    // A call in progress keeps its own reference; shutting down makes it fail soon.
    if (connection) {
        connection->shutdown();
    }
    return true;
}

Result<std::uint32_t> deviceControl(DeviceHandle handle, std::uint32_t code, std::span<const std::uint8_t> input,
                                    std::span<std::uint8_t> output)
{
    std::string reason;
    const auto connection = connectionOf(handle, reason);
    if (!connection) {
        return Result<std::uint32_t>::failure(reason);
    }
    const auto result = connection->control(code, input, output);
    if (!result) {
        return result;
    }
    // The count comes from the device; the caller's buffer is what it can have filled.
    return clampCount(result.value(), output.size());
}

Result<std::uint32_t> writeDevice(DeviceHandle handle, std::span<const std::uint8_t> bytes)
{
    std::string reason;
    const auto connection = connectionOf(handle, reason);
    if (!connection) {
        return Result<std::uint32_t>::failure(reason);
    }
    const auto result = connection->write(bytes);
    if (!result) {
        return result;
    }
    return clampCount(result.value(), bytes.size());
}

NotificationHandle registerDeviceNotification(WindowHandle window, const BroadcastHeader* filter)
{
    auto& devices = usedLayer();
    if (filter == nullptr || !isWindow(window)) {
        return 0;
    }
    BroadcastHeader header;
    std::memcpy(&header, filter, sizeof header);
    Registration registration{window, header.deviceType};
    if (header.deviceType == kBroadcastDeviceInterface) {
        if (header.size < sizeof(BroadcastDeviceInterface)) {
            return 0;
        }
        BroadcastDeviceInterface classFilter;
        std::memcpy(&classFilter, filter, sizeof classFilter);
        registration.interfaceClass = classFilter.classGuid;
    } else if (header.deviceType == kBroadcastHandle) {
        if (header.size < sizeof(BroadcastHandle)) {
            return 0;
        }
        BroadcastHandle handleFilter;
        std::memcpy(&handleFilter, filter, sizeof handleFilter);
        registration.handle = handleFilter.handle;
    } else {
        return 0;
    }

    std::lock_guard lock(devices.mutex);
    if (registration.deviceType == kBroadcastHandle) {
        const auto it = devices.handles.find(registration.handle);
        if (it == devices.handles.end() || !it->second.connection) {
            return 0;
        }
    }
    do {
        ++devices.lastRegistration;
    } while (devices.lastRegistration == 0 || devices.registrations.contains(devices.lastRegistration));
    devices.registrations.emplace(devices.lastRegistration, registration);
    return devices.lastRegistration;
}

bool unregisterDeviceNotification(NotificationHandle notification)
{
    auto& devices = usedLayer();
    std::lock_guard lock(devices.mutex);
    return devices.registrations.erase(notification) > 0;
}

void announceArrival(const Guid& interfaceClass, const std::string& path)
{
    auto& devices = layer();
    std::lock_guard order(devices.announcing);
    const InterfaceRecord record(interfaceClass, path);
    const auto classRegistrations = registrationsFor(devices, [&](const Registration& r) {
        return r.deviceType == kBroadcastDeviceInterface && r.interfaceClass == interfaceClass;
    });
    for (const auto notification : classRegistrations) {
        deliver(devices, notification, kDeviceArrival, record.address());
    }
}

void announceRemoval(const Guid& interfaceClass, const std::string& path)
{
    auto& devices = layer();
    std::lock_guard order(devices.announcing);

    // The handles stay in the table, dead, until their owners close them.
    std::vector<std::pair<DeviceHandle, std::shared_ptr<DeviceConnection>>> removed;
    {
        std::lock_guard lock(devices.mutex);
        for (auto& [handle, open] : devices.handles) {
            if (open.connection && samePath(open.path, path)) {
                removed.emplace_back(handle, std::move(open.connection));
            }
        }
    }
    for (auto& [handle, connection] : removed) {
        connection->shutdown();
        connection.reset();
    }

    for (const auto& [handle, connection] : removed) {
        const auto handleRegistrations = registrationsFor(devices, [handle = handle](const Registration& r) {
            return r.deviceType == kBroadcastHandle && r.handle == handle;
        });
        for (const auto event : {kDeviceRemovePending, kDeviceRemoveComplete}) {
            for (const auto notification : handleRegistrations) {
                const BroadcastHandle record = handleRecord(handle, notification);
                deliver(devices, notification, event, &record);
            }
        }
    }

    const InterfaceRecord record(interfaceClass, path);
    const auto classRegistrations = registrationsFor(devices, [&](const Registration& r) {
        return r.deviceType == kBroadcastDeviceInterface && r.interfaceClass == interfaceClass;
    });
    for (const auto notification : classRegistrations) {
        deliver(devices, notification, kDeviceRemoveComplete, record.address());
    }
}

} // namespace platform
