// The identity read: one short-lived thread per successful open, guarded machine-wide by the
// named mutex, that reads four values from the unit and posts each one.

#include "device_port.h"

namespace tethra {

void DeviceChannel::StartIdentityRead()
{
    *readerCommandWord_ = kIdentityRead;
    StartReaderThread();
}

int DeviceChannel::StartReaderThread()
{
    const platform::NamedMutex mutex = platform::createNamedMutex(kReaderMutexName);
    if (mutex.alreadyExisted) {
        PostNotification(text::kThreadRunning1);
        platform::closeNamedMutex(mutex.handle);
        return 0;
    }
    if (readerRunning_ != 0) {
        PostNotification(text::kThreadRunning2);
        platform::closeNamedMutex(mutex.handle);
        return 0;
    }

    // The previous reader has released the mutex, so it is past its last step.
    if (reader_.joinable())
        reader_.join();

    readerMutex_ = mutex.handle;
    readerRunning_ = 1;
    auto thread = threadStarter_([this] { ReaderThread(); });
    if (!thread) {
        // Holding on to the mutex and the flag would block every later identity read.
        readerRunning_ = 0;
        platform::closeNamedMutex(readerMutex_.exchange(platform::kNoMutex));
        return 0;
    }
    reader_ = std::move(*thread);
    return 1;
}

void DeviceChannel::ReaderThread()
{
    if (*readerCommandWord_ == kIdentityRead)
        ReadIdentity();
    readerRunning_ = 0;
    platform::closeNamedMutex(readerMutex_.exchange(platform::kNoMutex));
}

void DeviceChannel::ReadIdentity()
{
    struct Step {
        std::uint8_t request;
        std::uint16_t length;
        Rendering rendering;
    };
    // Request 3 is the serial number; request 2 comes last so that "00" follows it.
    static constexpr Step kSteps[] = {
        {0, 2, Rendering::Digits},
        {1, 2, Rendering::Digits},
        {3, 4, Rendering::HexReversed},
        {2, 2, Rendering::Digits},
    };
    for (const Step& step : kSteps) {
        ReadVendorValue(step.request, step.length, step.rendering);
        platform::sendMessage(port_.window(), kTextMessage, 0, 0);
    }
}

void DeviceChannel::WaitForReader()
{
    if (!reader_.joinable())
        return;
    // A reader that has not begun is dropped: while the library unloads on Windows, its thread
    // cannot even start until we are done. The mutex it would have let go is closed with us.
    reader_.cancel();
    while (!platform::dispatchUntil([this] { return reader_.finished(); }, 1000)) {}
    reader_.join();
}

} // namespace tethra
