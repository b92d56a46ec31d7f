// Finding the unit's interface, opening it, and following its arrival and removal.

#include "device_port.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace tethra {

namespace {

// Builds the filter that asks for arrivals and removals of the unit's interface class, whichever
// unit they concern. RegisterInterfaceNotification passes it on as a plain broadcast header.
platform::BroadcastDeviceInterface InterfaceFilter()
{
    platform::BroadcastDeviceInterface filter{};
    filter.size = sizeof filter;
    filter.deviceType = platform::kBroadcastDeviceInterface;
    filter.classGuid = kUnitInterfaceClass;
    return filter;
}

// The path a caller opens: "\\?\..." names the interface; "\\.\..." opens it.
std::string DevicePathOf(std::string_view path)
{
    std::string devicePath(path);
    // Index 2 holds the '?' of the prefix. A shorter string, such as the empty path of a broadcast
    // without a name, comes back unchanged, and so does a path already in the "\\.\" form.
    if (devicePath.size() > 2)
        devicePath[2] = '.';
    return devicePath;
}

// Interface paths compare as Windows compares them: without regard to case.
bool SamePath(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal takes b's length on trust. The unsigned
    // parameters keep bytes above 0x7F from reaching tolower as negative values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// The interface path a broadcast names, within the size it claims.
std::string_view BroadcastPath(const platform::BroadcastDeviceInterface* header)
{
    constexpr std::size_t nameOffset = offsetof(platform::BroadcastDeviceInterface, name);
    // Also keeps the subtraction below from wrapping round when the claimed size ends before the
    // name.
    if (header->size <= nameOffset)
        return {};
    const char* name = reinterpret_cast<const char*>(header) + nameOffset;
    const std::size_t room = header->size - nameOffset;
    // The search stops at the claimed size, so an unterminated name gives all of the room. With 5
    // bytes of room holding "ab", a zero and two more bytes, the view is "ab". It points into the
    // broadcast and lasts only as long as that does.
    const auto* end = static_cast<const char*>(std::memchr(name, '\0', room));
    return {name, end != nullptr ? static_cast<std::size_t>(end - name) : room};
}

platform::BroadcastHandle HandleFilter(platform::DeviceHandle handle)
{
    platform::BroadcastHandle filter{};
    filter.size = sizeof filter;
    filter.deviceType = platform::kBroadcastHandle;
    filter.handle = handle;
    return filter;
}

} // namespace

int DevicePort::OpenDevice(std::uint32_t window)
{
    if (window == static_cast<std::uint32_t>(-1))
        return -1;
    // Stored before the two steps below, since registration and every posted text use it. Their
    // results are not returned: 0 means only that the window was accepted.
    window_ = window;
    RegisterInterfaceNotification();
    RequestOpen();
    return 0;
}

int DevicePort::RegisterInterfaceNotification()
{
    if (interfaceRegistrationPending_ == 0)
        return 0;
    const auto filter = InterfaceFilter();
    interfaceRegistration_ =
        platform::registerDeviceNotification(window_, reinterpret_cast<const platform::BroadcastHeader*>(&filter));
    if (interfaceRegistration_ == 0) {
        channel_->PostNotification(text::kRegisterDevice);
        return -1;
    }
    // Cleared only on success, so a failed registration is tried again at the next OpenDevice,
    // while a successful one is never repeated.
    interfaceRegistrationPending_ = 0;
    return 0;
}

int DevicePort::RequestOpen()
{
    if (openFlag_ != 0) {
        channel_->PostNotification(text::kOpenTwice);
        return -1;
    }
    // Set before any unit is found. With none present it stays 1: a second request gets
    // kOpenTwice, and a later arrival does the opening without looking at the flag.
    openFlag_ = 1;
    return EnumerateInterfaces();
}

int DevicePort::EnumerateInterfaces()
{
    const auto paths = platform::listInterfaces(kUnitInterfaceClass);
    // Only a failed listing gives -1; an empty list is a success that opens nothing.
    if (!paths)
        return -1;
    // Each open closes the one before, so the last present interface stays open.
    for (const std::string& path : *paths)
        OpenInterface(path);
    return 0;
}

void DevicePort::OpenInterface(const std::string& path)
{
    // This only tells the window; the open goes ahead and replaces the handle.
    if (deviceHandle_ != platform::kNoDevice)
        channel_->PostNotification(text::kHandleAlreadyOpen);

    const std::string devicePath = DevicePathOf(path);

    // Opening closes the handle before, whether or not the open succeeds.
    openPath_.clear();
    // True means the open failed.
    if (OpenDeviceHandle(devicePath)) {
        openFlag_ = 0;
        channel_->PostNotification(text::kPortOpenError);
    } else {
        // Path and flag are set before the text goes out, because the window procedure runs inside
        // that send and may call back into the port.
        openPath_ = devicePath;
        openFlag_ = 1;
        channel_->PostNotification(text::kPortOpenOk);
        // Started after the open text was sent: the reader's texts go into the same single buffer
        // and would overwrite one not yet taken.
        channel_->StartIdentityRead();
    }

    // After a failed open there is no handle to register for, and the registration is null.
    const auto filter = HandleFilter(deviceHandle_);
    channel_->handleRegistration_ =
        platform::registerDeviceNotification(window_, reinterpret_cast<const platform::BroadcastHeader*>(&filter));
}

bool DevicePort::OpenDeviceHandle(const std::string& path)
{
    CloseDeviceHandle();
    deviceHandle_ = platform::openDevice(path);
    return deviceHandle_ == platform::kNoDevice;
}

void DevicePort::CloseDeviceHandle()
{
    // The exchange hands the handle to one caller only, so a repeated close does nothing and the
    // reader's next request finds no handle.
    const platform::DeviceHandle handle = deviceHandle_.exchange(platform::kNoDevice);
    if (handle != platform::kNoDevice)
        platform::closeDevice(handle);
}

void DevicePort::OnDeviceChange(std::uint32_t eventCode, const platform::BroadcastHeader* header)
{
    if (header == nullptr)
        return;
    // The device type decides which larger structure the common header belongs to, so it must be
    // checked before either cast.
    switch (header->deviceType) {
    case platform::kBroadcastDeviceInterface:
        OnInterfaceEvent(eventCode, reinterpret_cast<const platform::BroadcastDeviceInterface*>(header));
        break;
    case platform::kBroadcastHandle:
        OnHandleEvent(eventCode, reinterpret_cast<const platform::BroadcastHandle*>(header));
        break;
    default: break;
    }
}

void DevicePort::DropHandleRegistration()
{
    // Before Windows 2000 unregistering a handle notification was unsafe; the old system keeps it.
    if (channel_->handleRegistration_ != 0 && !channel_->oldSystem()) {
        platform::unregisterDeviceNotification(channel_->handleRegistration_);
        channel_->handleRegistration_ = 0;
    }
}

void DevicePort::OnInterfaceEvent(std::uint32_t eventCode, const platform::BroadcastDeviceInterface* header)
{
    switch (eventCode) {
    // Lists every present interface again, not just the new one, so a unit already open is closed
    // and reopened on the way.
    case platform::kDeviceArrival: EnumerateInterfaces(); break;
    case platform::kDeviceRemoveComplete:
        // Another unit's removal leaves the open one alone.
        if (openPath_.empty() || !SamePath(DevicePathOf(BroadcastPath(header)), openPath_))
            break;
        // Cleared first, so a repeated removal broadcast finds no path and is ignored.
        openPath_.clear();
        CloseDeviceHandle();
        DropHandleRegistration();
        channel_->PostNotification(text::kDeviceRemoved);
        break;
    default: break;
    }
}

void DevicePort::OnHandleEvent(std::uint32_t eventCode, const platform::BroadcastHandle* header)
{
    // A broadcast about a handle since closed or replaced must not close the current one. After a
    // pending removal has been handled, the completed one for the same handle ends here too.
    if (header->handle != deviceHandle_)
        return;
    if (eventCode != platform::kDeviceRemovePending && eventCode != platform::kDeviceRemoveComplete)
        return;
    DropHandleRegistration();
    if (openFlag_ != 0)
        CloseDeviceHandle();
    deviceHandle_ = platform::kNoDevice;
    // Lets RequestOpen work again. openPath_ is left alone so that the interface removal can still
    // match it and post kDeviceRemoved.
    openFlag_ = 0;
}

} // namespace tethra
