#pragma once

// The library's one object pair: the DevicePort (window, device handle, open state,
// notification registrations) and its DeviceChannel (reader thread, success buffer, requests,
// code download). The exports act on the pair created at load.

#include "tethra_journal.h"
#include "vendor_request.h"
#include "windows_version.h"

#include "tethra.h"

#include "platform/devices.h"
#include "platform/messages.h"
#include "platform/named_mutex.h"
#include "platform/thread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tethra {

constexpr std::uint32_t kTextMessage = TETHRA_TEXT_MESSAGE;
constexpr std::size_t kTextCapacity = 29; // the caller's buffer holds 30 bytes with the zero
constexpr std::int32_t kIdentityRead = 0x77;
constexpr std::uint32_t kBlockSize = 2048;
constexpr const char* kReaderMutexName = "CreateIOThread";

using platform::kUnitInterfaceClass;

// Texts the library posts. The two Korean ones are stored as code page 949 bytes.
namespace text {
constexpr std::string_view kPortOpenOk = journal::kPortOpenOk;
constexpr std::string_view kPortOpenError = journal::kPortOpenError;
constexpr std::string_view kRegisterDevice = "RegisterDevice";
constexpr std::string_view kDeviceRemoved = journal::kDeviceRemoved;
constexpr std::string_view kThreadRunning1 = "Thread running 1";
constexpr std::string_view kThreadRunning2 = "Thread running 2";
constexpr std::string_view kMutexCloseError = "Mutex Close Error";
constexpr std::string_view kFail = journal::kFail;
// "Open버튼은 한번만 클릭합니다." (click the Open button only once), 29 bytes
extern const std::string_view kOpenTwice;
// "Handle이 이미 열려 있습니다" (the handle is already open), 27 bytes
extern const std::string_view kHandleAlreadyOpen;
} // namespace text

class DevicePort;

class DeviceChannel {
public:
    // Starts a thread running body; nothing when it cannot be started.
    using ThreadStarter = std::function<std::optional<platform::Thread>(std::function<void()> body)>;

    explicit DeviceChannel(DevicePort& port, const VersionQuery& versionQuery = platform::queryOsVersion);
    virtual ~DeviceChannel();
    DeviceChannel(const DeviceChannel&) = delete;
    DeviceChannel& operator=(const DeviceChannel&) = delete;

    // Success buffer.
    void StoreText(std::string_view text);
    int TakeText(char* buffer);
    void PostNotification(std::string_view text);

    // Reader thread.
    void StartIdentityRead();
    int StartReaderThread();
    void ReaderThread();
    void ReadIdentity();
    void WaitForReader();

    // Unload: closes the device handle first, so that a request in flight fails at once, then
    // waits for the reader and releases the rest. Runs once; the channel stays whole meanwhile.
    void TearDown();

    // Vendor requests.
    bool SubmitRequest(RecordBytes record, bool returnsData);
    int ReadVendorValue(std::uint8_t request, std::uint16_t length, Rendering rendering);
    int SendVendorCommand(std::uint8_t request, std::uint32_t value, std::uint32_t index);
    int DispatchDeviceMessage(std::int32_t command);
    int SendGeneralRequest(std::uint8_t* record);

    // Code download.
    int PrepareCodeDownload(const char* path);
    int SendCodeFile();
    void SetCodePath(const char* path) { codePath_ = path; }

    bool oldSystem() const { return oldSystemFlag_ != 0; }
    bool readerRunning() const { return readerRunning_ != 0; }
    std::uint32_t codeLength() const { return codeLength_; }
    const std::string& codePath() const { return codePath_; }
    platform::NotificationHandle handleRegistration() const { return handleRegistration_; }

    void setThreadStarter(ThreadStarter starter) { threadStarter_ = std::move(starter); }

private:
    friend class DevicePort;

    DevicePort& port_;
    platform::NotificationHandle handleRegistration_ = 0;
    std::int32_t oldSystemFlag_ = 0;
    std::atomic<platform::MutexHandle> readerMutex_{platform::kNoMutex};
    std::unique_ptr<std::atomic<std::int32_t>> readerCommandWord_;
    std::atomic<std::int32_t> readerRunning_{0};
    std::uint32_t codeLength_ = 0;
    std::string codePath_;

    std::mutex bufferLock_;
    char successBuffer_[kTextCapacity + 1] = {};
    std::size_t successLength_ = 0;

    // Requests on the device handle are carried out one at a time.
    std::mutex requestLock_;

    ThreadStarter threadStarter_;
    platform::Thread reader_;
    bool tornDown_ = false;
};

class DevicePort {
public:
    explicit DevicePort(const VersionQuery& versionQuery = platform::queryOsVersion);
    virtual ~DevicePort();
    DevicePort(const DevicePort&) = delete;
    DevicePort& operator=(const DevicePort&) = delete;

    int OpenDevice(std::uint32_t window);
    int RegisterInterfaceNotification();
    int RequestOpen();
    int EnumerateInterfaces();
    void OpenInterface(const std::string& path);
    bool OpenDeviceHandle(const std::string& path);
    void CloseDeviceHandle();

    void OnDeviceChange(std::uint32_t eventCode, const platform::BroadcastHeader* header);
    void OnInterfaceEvent(std::uint32_t eventCode, const platform::BroadcastDeviceInterface* header);
    void OnHandleEvent(std::uint32_t eventCode, const platform::BroadcastHandle* header);

    DeviceChannel& channel() { return *channel_; }
    platform::DeviceHandle deviceHandle() const { return deviceHandle_; }
    platform::WindowHandle window() const { return window_; }
    bool openFlag() const { return openFlag_ != 0; }
    bool interfaceRegistrationPending() const { return interfaceRegistrationPending_ != 0; }

private:
    friend class DeviceChannel;

    void DropHandleRegistration();

    std::int32_t openFlag_ = 0;
    std::int32_t interfaceRegistrationPending_ = 1;
    // The "\\.\" path of the interface opened last, kept until its removal has been told (its
    // handle broadcast may close the handle first); empty after a failed open. Only this
    // interface's removal is the port's: with two units present, the other's must not close it.
    std::string openPath_;
    platform::NotificationHandle interfaceRegistration_ = 0;
    std::atomic<platform::DeviceHandle> deviceHandle_{platform::kNoDevice};
    std::atomic<platform::WindowHandle> window_{0};
    std::unique_ptr<DeviceChannel> channel_;
};

} // namespace tethra
