// On Windows the unit's driver does the USB work: the backend lists the driver's interfaces
// with SetupAPI, opens them with CreateFile and passes device control and writes through, and
// learns of arrivals and removals from the system's WM_DEVICECHANGE broadcasts.

#include "last_error.h"

#include "platform/details.h"
#include "platform/device_backend.h"
#include "platform/messages.h"

#include "handles.h"

#include <windows.h>
// After windows.h, which they need.
#include <dbt.h>
#include <setupapi.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace platform {
namespace {

GUID toGuid(const Guid& guid)
{
    GUID system;
    static_assert(sizeof system == sizeof guid);
    std::memcpy(&system, &guid, sizeof system);
    return system;
}

Guid fromGuid(const GUID& system)
{
    Guid guid;
    std::memcpy(static_cast<void*>(&guid), &system, sizeof guid);
    return guid;
}

Error lastErrorText(const char* what)
{
    return win32::systemError(GetLastError(), std::string(what) + " failed");
}

using Count = Result<std::uint32_t>;

struct DeviceInfoListTraits {
    using Handle = HDEVINFO;
    static Handle none() { return INVALID_HANDLE_VALUE; }
    static void free(Handle list) { SetupDiDestroyDeviceInfoList(list); }
};
using DeviceInfoList = win32::UniqueHandle<DeviceInfoListTraits>;

class DriverConnection final : public DeviceConnection {
public:
    explicit DriverConnection(win32::FileHandle handle) : handle_(std::move(handle)) {}

    Count control(std::uint32_t code, std::span<const std::uint8_t> input, std::span<std::uint8_t> output) override
    {
        if (input.size() > UINT32_MAX || output.size() > UINT32_MAX) {
            return Count::failure("device control too long");
        }
        DWORD returned = 0;
        if (!DeviceIoControl(handle_.get(), code, const_cast<std::uint8_t*>(input.data()),
                             static_cast<DWORD>(input.size()), output.data(), static_cast<DWORD>(output.size()),
                             &returned, nullptr)) {
            return Count::failure(lastErrorText("DeviceIoControl"));
        }
        return static_cast<std::uint32_t>(returned);
    }

    Count write(std::span<const std::uint8_t> bytes) override
    {
        if (bytes.size() > UINT32_MAX) {
            return Count::failure("write too long");
        }
        DWORD written = 0;
        if (!WriteFile(handle_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
            return Count::failure(lastErrorText("WriteFile"));
        }
        return static_cast<std::uint32_t>(written);
    }

    // Synchronous I/O in progress on another thread ends with an error.
    void shutdown() override { CancelIoEx(handle_.get(), nullptr); }

private:
    win32::FileHandle handle_;
};

constexpr char kWatcherClass[] = "HalvoranDeviceWatcher";
constexpr std::uint32_t kStopBoundMs = 5000;

LRESULT CALLBACK watcherProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DEVICECHANGE && lParam != 0 &&
        (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
        if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
            const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lParam);
            const Guid interfaceClass = fromGuid(record->dbcc_classguid);
            // The system's names are in the "\\?\" form, as SetupAPI lists them.
            const std::string path = record->dbcc_name;
            if (wParam == DBT_DEVICEARRIVAL) {
                announceArrival(interfaceClass, path);
            } else {
                announceRemoval(interfaceClass, path);
            }
        }
        return TRUE;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

struct WindowTraits {
    using Handle = HWND;
    static Handle none() { return nullptr; }
    static void free(Handle window) { DestroyWindow(window); }
};
struct NotificationTraits {
    using Handle = HDEVNOTIFY;
    static Handle none() { return nullptr; }
    static void free(Handle registration) { UnregisterDeviceNotification(registration); }
};

// Runs the watcher's window until WM_QUIT; the registration goes before the window.
void watchBroadcasts(std::promise<DWORD>& started)
{
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = watcherProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kWatcherClass;
    RegisterClassA(&windowClass);
    const win32::UniqueHandle<WindowTraits> window(
        CreateWindowExA(0, kWatcherClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr));
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = toGuid(kUnitInterfaceClass);
    const win32::UniqueHandle<NotificationTraits> registration(
        window ? RegisterDeviceNotificationA(window.get(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE) : nullptr);
    MSG message;
    // Makes the thread's queue before the starter may post to it.
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    started.set_value(GetCurrentThreadId());
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        DispatchMessageA(&message);
    }
}

class SetupApiBackend final : public DeviceBackend {
public:
    ~SetupApiBackend() override { stop(); }

    std::vector<std::string> interfaces(const Guid& interfaceClass) override
    {
        std::vector<std::string> paths;
        const GUID guid = toGuid(interfaceClass);
        const DeviceInfoList list(SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
        if (!list) {
            return paths;
        }
        SP_DEVICE_INTERFACE_DATA entry{};
        entry.cbSize = sizeof entry;
        for (DWORD index = 0; SetupDiEnumDeviceInterfaces(list.get(), nullptr, &guid, index, &entry); ++index) {
            DWORD size = 0;
            SetupDiGetDeviceInterfaceDetailA(list.get(), &entry, nullptr, 0, &size, nullptr);
            if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
                continue;
            }
            // Storage of the detail record's own alignment.
            std::vector<std::uint64_t> storage((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            if (SetupDiGetDeviceInterfaceDetailA(list.get(), &entry, detail, size, nullptr, nullptr)) {
                paths.emplace_back(detail->DevicePath);
            }
        }
        return paths;
    }

    std::unique_ptr<DeviceConnection> open(const std::string& path) override
    {
        win32::FileHandle handle(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!handle) {
            const Error error = win32::systemError(GetLastError());
            // Once per path: the program tries again on every tick while the unit stays.
            std::lock_guard lock(toldMutex_);
            if (told_.insert(path).second) {
                reportDetail("the unit at " + path + " cannot be opened: " + describe(error));
            }
            return nullptr;
        }
        return std::make_unique<DriverConnection>(std::move(handle));
    }

    // A thread of its own with a message-only window registered for the unit's class: the
    // system's broadcasts reach it there and become the layer's, with the layer's handles.
    void start() override
    {
        if (thread_.joinable()) {
            return;
        }
        std::promise<DWORD> started;
        auto threadId = started.get_future();
        auto finished = std::make_shared<std::atomic<bool>>(false);
        finished_ = finished;
        thread_ = std::thread([started = std::move(started), finished]() mutable {
            watchBroadcasts(started);
            *finished = true;
        });
        threadId_ = threadId.get();
    }

    void stop() override
    {
        if (!thread_.joinable()) {
            return;
        }
        PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
        // The watcher may be announcing to a window of this very thread.
        dispatchUntil([this] { return finished_->load(); }, kStopBoundMs);
        if (*finished_) {
            thread_.join();
        } else {
            thread_.detach();
        }
    }

private:
    std::thread thread_;
    std::mutex toldMutex_;
    std::set<std::string> told_; // paths whose open failure was reported
    DWORD threadId_ = 0;
    std::shared_ptr<std::atomic<bool>> finished_;
};

} // namespace

// The USB ids and time-outs are the driver's business here.
std::shared_ptr<DeviceBackend> makeUsbBackend(UsbBackendOptions)
{
    return std::make_shared<SetupApiBackend>();
}

} // namespace platform
