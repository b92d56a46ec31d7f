#pragma once

// The device layer's state, shared by its two halves: handles and I/O (devices.cpp), and
// registrations and broadcasts (device_notifications.cpp).

#include "platform/device_backend.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::detail {

struct OpenHandle {
    std::shared_ptr<DeviceConnection> connection; // null once the device was removed
    std::string path;
    bool failureTold = false; // its first failed transfer was reported; the rest repeat it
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

// The state as backends reach it.
DeviceLayer& layer();
// The state as the layer's users reach it: the first use attaches the bus named in the
// environment.
DeviceLayer& usedLayer();

bool samePath(std::string_view a, std::string_view b);

} // namespace platform::detail
