// The seven exports over the one port the library holds from load to unload.

#include "tethra.h"

#include "device_port.h"

#include "platform/files.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Set before the port begins to go, never cleared while it goes: an export called meanwhile (a
// window procedure that takes the reader's last texts, a broadcast) is refused, not served by
// half a port. Constant-initialised and trivial, so it outlives every other object of the library.
std::atomic<bool> gUnloading{false};

#ifdef _WIN32
tethra::DevicePort* gPort = nullptr;

tethra::DevicePort* LivePort()
{
    return gUnloading ? nullptr : gPort;
}
#else
struct LoadedPort {
    tethra::DevicePort port;
    // Runs before the port's own destructor.
    ~LoadedPort() { gUnloading = true; }
};

tethra::DevicePort* LivePort()
{
    // Built when the library is loaded, torn down when it is unloaded (see gPortAtLoad).
    static LoadedPort loaded;
    return gUnloading ? nullptr : &loaded.port;
}

// Forces construction at load rather than at the first call, so that the version check runs then.
[[maybe_unused]] tethra::DevicePort* gPortAtLoad = LivePort();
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
        gUnloading = true;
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
    tethra::DevicePort* port = LivePort();
    return port != nullptr ? port->OpenDevice(window) : -1;
}

int32_t DeviceChangeNotification(uint32_t eventCode, intptr_t broadcast)
{
    tethra::DevicePort* port = LivePort();
    if (port == nullptr)
        return -1;
    port->OnDeviceChange(eventCode, reinterpret_cast<const platform::BroadcastHeader*>(broadcast));
    return 0;
}

// Paths come in the system's narrow text (ANSI on Windows); the platform layer takes UTF-8.
int32_t SetFileSize(const char* path)
{
    tethra::DevicePort* port = LivePort();
    if (port == nullptr)
        return -1;
    port->channel().SetCodePath(path != nullptr ? platform::pathFromNarrowText(path).c_str() : "");
    return 0;
}

int32_t SetCodeSize(const char* path)
{
    tethra::DevicePort* port = LivePort();
    if (port == nullptr || path == nullptr || *path == '\0')
        return -1;
    return port->channel().PrepareCodeDownload(platform::pathFromNarrowText(path).c_str());
}

int32_t SendDeviceMessage(int32_t command, int32_t, void*)
{
    tethra::DevicePort* port = LivePort();
    return port != nullptr && port->channel().DispatchDeviceMessage(command) != -1 ? 0 : -1;
}

int32_t SendGeneralMessage(void* request)
{
    tethra::DevicePort* port = LivePort();
    return port != nullptr ? port->channel().SendGeneralRequest(static_cast<std::uint8_t*>(request)) : -1;
}

int32_t GetLastSuccessBuffer(char* buffer)
{
    tethra::DevicePort* port = LivePort();
    if (port == nullptr || buffer == nullptr)
        return -1;
    return port->channel().TakeText(buffer);
}

} // extern "C"
