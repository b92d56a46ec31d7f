// The seven exports over the one port the library holds from load to unload.

#include "tethra.h"

#include "device_port.h"

#include "platform/files.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

#ifdef _WIN32
tethra::DevicePort* gPort = nullptr;

tethra::DevicePort& Port()
{
    return *gPort;
}
#else
tethra::DevicePort& Port()
{
    // Built when the library is loaded, torn down when it is unloaded (see gPortAtLoad).
    static tethra::DevicePort port;
    return port;
}

// Forces construction at load rather than at the first call, so that the version check runs then.
[[maybe_unused]] tethra::DevicePort& gPortAtLoad = Port();
#endif

} // namespace

#ifdef _WIN32
// The port is built at load and torn down at unload here rather than by static constructors and
// destructors, because the two ways a DLL goes differ.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID processEnding)
{
    if (reason == DLL_PROCESS_ATTACH) {
        try {
            gPort = new tethra::DevicePort;
        } catch (const std::exception&) {
            return FALSE;
        }
    } else if (reason == DLL_PROCESS_DETACH) {
        // At process exit every other thread, a reader among them, is already gone mid-step:
        // there is nothing to wait for, and the system takes the handles back.
        if (processEnding == nullptr)
            delete gPort;
        gPort = nullptr;
    }
    return TRUE;
}
#endif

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

// Paths come in the system's narrow text (ANSI on Windows); the platform layer takes UTF-8.
int32_t SetFileSize(const char* path)
{
    Port().channel().SetCodePath(path != nullptr ? platform::pathFromNarrowText(path).c_str() : "");
    return 0;
}

int32_t SetCodeSize(const char* path)
{
    if (path == nullptr || *path == '\0')
        return -1;
    return Port().channel().PrepareCodeDownload(platform::pathFromNarrowText(path).c_str());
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
