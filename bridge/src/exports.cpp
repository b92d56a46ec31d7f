// The seven exports over the one port the library holds from load to unload.

#include "tethra.h"

#include "device_port.h"

namespace {

tethra::DevicePort& Port()
{
    // Built when the library is loaded, torn down when it is unloaded (see gPortAtLoad).
    static tethra::DevicePort port;
    return port;
}

// Forces construction at load rather than at the first call, so that the version check runs then.
[[maybe_unused]] tethra::DevicePort& gPortAtLoad = Port();

} // namespace

extern "C" {

int32_t OpenDevice(uint32_t window)
{
    return Port().OpenDevice(window);
}

int32_t DeviceChangeNotification(uint32_t eventCode, intptr_t broadcast)
{
    Port().OnDeviceChange(eventCode, reinterpret_cast<const platform::BroadcastHeader*>(broadcast));
    return 0;
}

int32_t SetFileSize(const char* path)
{
    Port().channel().SetCodePath(path != nullptr ? path : "");
    return 0;
}

int32_t SetCodeSize(const char* path)
{
    if (path == nullptr || *path == '\0')
        return -1;
    return Port().channel().PrepareCodeDownload(path);
}

int32_t SendDeviceMessage(int32_t command, int32_t, void*)
{
    return Port().channel().DispatchDeviceMessage(command) == -1 ? -1 : 0;
}

int32_t SendGeneralMessage(void* request)
{
    return Port().channel().SendGeneralRequest(static_cast<std::uint8_t*>(request));
}

int32_t GetLastSuccessBuffer(char* buffer)
{
    if (buffer == nullptr)
        return -1;
    return Port().channel().TakeText(buffer);
}

} // extern "C"
