#include "device_port.h"

#include <algorithm>
#include <cstring>

namespace tethra {

namespace text {
const std::string_view kOpenTwice =
    "Open\xb9\xf6\xc6\xb0\xc0\xba \xc7\xd1\xb9\xf8\xb8\xb8 \xc5\xac\xb8\xaf\xc7\xd5\xb4\xcf\xb4\xd9.";
const std::string_view kHandleAlreadyOpen =
    "Handle\xc0\xcc \xc0\xcc\xb9\xcc \xbf\xad\xb7\xc1 \xc0\xd6\xbd\xc0\xb4\xcf\xb4\xd9";
} // namespace text

DeviceChannel::DeviceChannel(DevicePort& port, const VersionQuery& versionQuery)
    : port_(port), oldSystemFlag_(ClassifyWindowsVersion(versionQuery) < kWindows2000Class ? 1 : 0),
      readerCommandWord_(std::make_unique<std::atomic<std::int32_t>>(0)), threadStarter_(platform::startThread)
{
}

DeviceChannel::~DeviceChannel()
{
    TearDown();
}

void DeviceChannel::TearDown()
{
    if (tornDown_)
        return;
    tornDown_ = true;
    // The handle goes first: a request of the reader's still waiting on the unit fails at once,
    // and the requests after it find no handle. Its sends are handled while we wait, or fail
    // once the window is gone, so the wait ends.
    if (port_.openFlag_ != 0) {
        port_.CloseDeviceHandle();
        port_.openFlag_ = 0;
        port_.deviceHandle_ = platform::kNoDevice;
    }
    // The reader uses the command word and the buffer: it must be gone before they are.
    WaitForReader();

    if (handleRegistration_ != 0 && !oldSystem()) {
        platform::unregisterDeviceNotification(handleRegistration_);
        handleRegistration_ = 0;
    }
    readerCommandWord_.reset();
    const platform::MutexHandle mutex = readerMutex_.exchange(platform::kNoMutex);
    if (mutex != platform::kNoMutex && !platform::closeNamedMutex(mutex))
        PostNotification(text::kMutexCloseError);
}

void DeviceChannel::StoreText(std::string_view text)
{
    const std::size_t length = std::min(text.size(), kTextCapacity);
    std::lock_guard lock(bufferLock_);
    std::memcpy(successBuffer_, text.data(), length);
    successBuffer_[length] = '\0';
    successLength_ = length;
}

int DeviceChannel::TakeText(char* buffer)
{
    std::lock_guard lock(bufferLock_);
    if (successLength_ == 0)
        return -1;
    std::memcpy(buffer, successBuffer_, successLength_);
    buffer[successLength_] = '\0';
    successLength_ = 0;
    return 0;
}

void DeviceChannel::PostNotification(std::string_view text)
{
    StoreText(text);
    // The window procedure takes the text from inside this send, so no lock is held here.
    platform::sendMessage(port_.window(), kTextMessage, 0, 0);
}

DevicePort::DevicePort(const VersionQuery& versionQuery)
    : channel_(std::make_unique<DeviceChannel>(*this, versionQuery))
{
}

DevicePort::~DevicePort()
{
    // While the reader's texts are handled the window may reach the channel: it stays until the
    // reader has ended.
    channel_->TearDown();
    channel_.reset();
    // The interface registration is left to the system, as the window that holds it is.
}

} // namespace tethra
