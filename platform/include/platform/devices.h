#pragma once

// Device interfaces, device handles and change notifications, as the unit's driver stack
// offers them: list the interfaces of a class, open one by path, device control, write, and
// register a window for arrival and removal broadcasts (WM_DEVICECHANGE).

#include "platform/messages.h"
#include "platform/result.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};
    friend bool operator==(const Guid&, const Guid&) = default;
};

// "{f8eb5fb8-a75f-4d93-ac57-6ade060026de}"
std::string toString(const Guid& guid);

// {F8EB5FB8-A75F-4D93-AC57-6ADE060026DE}: the interface class of the unit, on every bus; the
// library registers for it and the backends list their units under it.
inline constexpr Guid kUnitInterfaceClass{0xF8EB5FB8, 0xA75F, 0x4D93, {0xAC, 0x57, 0x6A, 0xDE, 0x06, 0x00, 0x26, 0xDE}};

using DeviceHandle = std::int32_t;
constexpr DeviceHandle kNoDevice = -1;
using NotificationHandle = std::uint32_t; // 0: none

constexpr std::uint32_t kDeviceArrival = 0x8000;
constexpr std::uint32_t kDeviceQueryRemove = 0x8001;
constexpr std::uint32_t kDeviceQueryRemoveFailed = 0x8002;
constexpr std::uint32_t kDeviceRemovePending = 0x8003;
constexpr std::uint32_t kDeviceRemoveComplete = 0x8004;

constexpr std::uint32_t kBroadcastDeviceInterface = 5;
constexpr std::uint32_t kBroadcastHandle = 6;

constexpr std::uint32_t kVendorRequestControlCode = 0x220004;

// Broadcast records, in the 32-bit layouts: they double as registration filters.
struct BroadcastHeader {
    std::uint32_t size;
    std::uint32_t deviceType;
    std::uint32_t reserved;
};

struct BroadcastDeviceInterface {
    std::uint32_t size;
    std::uint32_t deviceType;
    std::uint32_t reserved;
    Guid classGuid;
    char name[1]; // the interface path, zero-terminated, when size allows
};

struct BroadcastHandle {
    std::uint32_t size;
    std::uint32_t deviceType;
    std::uint32_t reserved;
    DeviceHandle handle;
    NotificationHandle notification;
    Guid eventGuid;
    std::int32_t nameOffset;
    std::uint8_t data[1];
};

static_assert(sizeof(BroadcastDeviceInterface) == 32);
static_assert(sizeof(BroadcastHandle) == 44);
static_assert(offsetof(BroadcastHandle, handle) == 12);

// Paths of the present interfaces of a class; nothing when the list cannot be had.
std::optional<std::vector<std::string>> listInterfaces(const Guid& interfaceClass);

// Opens an interface path for reading and writing ("\\?\..." or "\\.\..."); kNoDevice on failure.
DeviceHandle openDevice(const std::string& path);

bool closeDevice(DeviceHandle handle);

// One device control call; the number of bytes returned into output, never more than its size.
Result<std::uint32_t> deviceControl(DeviceHandle handle, std::uint32_t code, std::span<const std::uint8_t> input,
                                    std::span<std::uint8_t> output);

// One synchronous write; the number of bytes the device took.
Result<std::uint32_t> writeDevice(DeviceHandle handle, std::span<const std::uint8_t> bytes);

// Registers a window for the broadcasts a filter names: a BroadcastDeviceInterface for a class,
// a BroadcastHandle for one open handle. 0 on failure.
NotificationHandle registerDeviceNotification(WindowHandle window, const BroadcastHeader* filter);

bool unregisterDeviceNotification(NotificationHandle notification);

} // namespace platform
