/*
 * Keeps the table of windows that asked to hear of device changes and sends them WM_DEVICECHANGE
 * when a backend announces an arrival or a removal. An announcement picks the matching
 * registrations under the state mutex, releases it, then looks each one up again just before its
 * send. A removal also takes the connections out of the open handles on that path and shuts them
 * down before anyone is told. Two locks are in play: the announcing lock is taken first and held
 * across the sends, the state mutex only for short lookups and changes.
 */
#include "device_layer.h"

#include "platform/devices.h"
#include "platform/messages.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <new>

namespace platform {
namespace {

using detail::DeviceLayer;
using detail::layer;
using detail::Registration;
using detail::usedLayer;

// Returns numbers rather than references, since a window procedure may erase registrations while
// the caller walks the list. The predicate runs with the mutex held, so it must not lock it again.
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
        // Rounds up to whole words, and never below the struct, which is constructed in place: a
        // size of 41, if the struct is no larger, gives (41 + 3) / 4 = 11 words, or 44 bytes. The
        // size counts a terminating zero that the copy of the path leaves to the zeroed storage.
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

NotificationHandle registerDeviceNotification(WindowHandle window, const BroadcastHeader* filter)
{
    auto& devices = usedLayer();
    if (filter == nullptr || !isWindow(window)) {
        return 0;
    }
    // The filter is the caller's memory, of the size it claims; copied, as it may be unaligned.
    BroadcastHeader header;
    std::memcpy(&header, filter, sizeof header);
    Registration registration;
    registration.window = window;
    registration.deviceType = header.deviceType;
    if (header.deviceType == kBroadcastDeviceInterface) {
        // The claimed size is checked before the whole struct is copied, so no more is read than
        // the caller says is there.
        if (header.size < sizeof(BroadcastDeviceInterface)) {
            return 0;
        }
        BroadcastDeviceInterface classFilter;
        std::memcpy(static_cast<void*>(&classFilter), filter, sizeof classFilter);
        registration.interfaceClass = classFilter.classGuid;
    } else if (header.deviceType == kBroadcastHandle) {
        if (header.size < sizeof(BroadcastHandle)) {
            return 0;
        }
        BroadcastHandle handleFilter;
        std::memcpy(static_cast<void*>(&handleFilter), filter, sizeof handleFilter);
        registration.handle = handleFilter.handle;
    } else {
        return 0;
    }

    // Held from the handle check to the insertion. A removal takes the connection under the same
    // mutex, so a registration is either refused here or already in the table when the removal
    // looks for it.
    std::lock_guard lock(devices.mutex);
    if (registration.deviceType == kBroadcastHandle) {
        const auto it = devices.handles.find(registration.handle);
        if (it == devices.handles.end() || !it->second.connection) {
            return 0;
        }
    }
    // Zero is the failure result, so it is skipped, as are numbers still registered should the
    // count come round to them.
    do {
        ++devices.lastRegistration;
    } while (devices.lastRegistration == 0 || devices.registrations.contains(devices.lastRegistration));
    devices.registrations.emplace(devices.lastRegistration, registration);
    return devices.lastRegistration;
}

// Works from inside a broadcast too: deliver looks the number up before each send, so one erased
// midway gets nothing further.
bool unregisterDeviceNotification(NotificationHandle notification)
{
    auto& devices = usedLayer();
    std::lock_guard lock(devices.mutex);
    return devices.registrations.erase(notification) > 0;
}

void announceArrival(const Guid& interfaceClass, const std::string& path)
{
    // A backend may announce while usedLayer is still attaching buses; going through usedLayer
    // here would wait on that same attachment.
    auto& devices = layer();
    // Stays held while window procedures run, so a procedure must not announce anything itself:
    // the mutex is not recursive.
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
            if (open.connection && detail::samePath(open.path, path)) {
                // The move leaves a null connection in the table, which makes later calls on the
                // handle fail and keeps a repeated removal of the path from picking it up again.
                removed.emplace_back(handle, std::move(open.connection));
            }
        }
    }
    // Done outside the mutex and before the broadcasts, so owners hear of the removal when their
    // connection is already shut down. A transfer in progress holds its own reference, so the
    // reset does not destroy the connection under it.
    for (auto& [handle, connection] : removed) {
        connection->shutdown();
        connection.reset();
    }

    for (const auto& [handle, connection] : removed) {
        const auto handleRegistrations = registrationsFor(devices, [handle = handle](const Registration& r) {
            return r.deviceType == kBroadcastHandle && r.handle == handle;
        });
        // Each event reaches all the handle's registrations before the next event starts:
        // registrations 1 and 2 get pending, pending, complete, complete.
        for (const auto event : {kDeviceRemovePending, kDeviceRemoveComplete}) {
            for (const auto notification : handleRegistrations) {
                // Made anew for each send because it carries the number of the registration it
                // goes to.
                const BroadcastHandle record = handleRecord(handle, notification);
                deliver(devices, notification, event, &record);
            }
        }
    }

    // Class registrations come last, after the owners of open handles have been told.
    const InterfaceRecord record(interfaceClass, path);
    const auto classRegistrations = registrationsFor(devices, [&](const Registration& r) {
        return r.deviceType == kBroadcastDeviceInterface && r.interfaceClass == interfaceClass;
    });
    for (const auto notification : classRegistrations) {
        deliver(devices, notification, kDeviceRemoveComplete, record.address());
    }
}

} // namespace platform
