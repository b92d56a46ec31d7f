#include "device_layer.h"

#include "platform/details.h"
#include "platform/devices.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace platform {
namespace {

void attachTo(detail::DeviceLayer& devices, const std::shared_ptr<DeviceBackend>& backend)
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

// Both buses are live at once: the simulated one when a folder is named, USB unless it is
// switched off.
void attachBusesFromEnvironment()
{
    const char* folder = std::getenv("HALVORAN_SIM_BUS");
    if (folder != nullptr && *folder != '\0') {
        const char* poll = std::getenv("HALVORAN_SIM_BUS_POLL");
        attachTo(detail::layer(), makeSimulatedBus({folder, poll != nullptr && std::string_view(poll) == "1"}));
    }
    if (auto usb = usbOptionsFromEnvironment()) {
        attachTo(detail::layer(), makeUsbBackend(std::move(*usb)));
    }
}

} // namespace

namespace detail {

// Leaked on purpose: a backend's watcher thread may still announce while static objects are
// being destroyed at exit.
DeviceLayer& layer()
{
    static DeviceLayer* instance = new DeviceLayer;
    return *instance;
}

DeviceLayer& usedLayer()
{
    static std::once_flag once;
    std::call_once(once, attachBusesFromEnvironment);
    return layer();
}

// Interface paths compare as Windows compares them: without regard to case.
bool samePath(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

} // namespace detail

namespace {

using detail::DeviceLayer;
using detail::usedLayer;

std::vector<std::shared_ptr<DeviceBackend>> backendsOf(DeviceLayer& devices)
{
    std::lock_guard lock(devices.mutex);
    return devices.backends;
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

// A unit that fails one transfer fails the reader's every poll after it: only the first is news.
void reportFirstFailure(DeviceHandle handle, const char* what, const Error& error)
{
    std::string path;
    {
        auto& devices = usedLayer();
        std::lock_guard lock(devices.mutex);
        const auto it = devices.handles.find(handle);
        if (it == devices.handles.end() || it->second.failureTold) {
            return;
        }
        it->second.failureTold = true;
        path = it->second.path;
    }
    reportDetail(std::string(what) + " " + path + " failed: " + describe(error));
}

std::uint32_t clampCount(std::uint32_t count, std::size_t room)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::min<std::uint64_t>(room, UINT32_MAX)));
}

} // namespace

std::string toString(const Guid& guid)
{
    char text[39];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", guid.data1, guid.data2,
                  guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5],
                  guid.data4[6], guid.data4[7]);
    return text;
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the interface hands over a share; the layer keeps its own copy
void attachBackend(std::shared_ptr<DeviceBackend> backend)
{
    attachTo(usedLayer(), backend);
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
        devices.handles.emplace(devices.lastHandle, detail::OpenHandle{std::move(connection), listed});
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
    auto result = connection->control(code, input, output);
    if (!result) {
        reportFirstFailure(handle, "a device control on", result.why());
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
    auto result = connection->write(bytes);
    if (!result) {
        reportFirstFailure(handle, "a write to", result.why());
        return result;
    }
    return clampCount(result.value(), bytes.size());
}

} // namespace platform
