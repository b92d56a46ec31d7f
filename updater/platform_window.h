#pragma once

// The platform window that stands for a form: the library's messages are sent to it, and the
// form logic subclasses it. Created on the thread that owns the form, so that sends from other
// threads are handled there; destroyed with the form at the latest.

#include "platform/messages.h"

#include <utility>

namespace updater {

class PlatformWindow {
public:
    PlatformWindow()
        : handle_(platform::createWindow([](platform::WindowHandle, std::uint32_t, platform::WParam,
                                            platform::LParam) -> platform::MessageResult { return 0; }))
    {
    }
    ~PlatformWindow() { destroy(); }
    PlatformWindow(const PlatformWindow&) = delete;
    PlatformWindow& operator=(const PlatformWindow&) = delete;

    platform::WindowHandle handle() const { return handle_; }
    bool alive() const { return alive_; }

    // Senders still blocked on the window are released with 0.
    void destroy()
    {
        if (std::exchange(alive_, false)) {
            platform::destroyWindow(handle_);
        }
    }

private:
    platform::WindowHandle handle_;
    bool alive_ = true;
};

} // namespace updater
