#pragma once

// The waits of the program handle both kinds of messages: Qt's events and the sends the
// platform layer queues for this thread (the library's reader thread blocks on those).

#include "controls.h"

namespace updater::qtui {

class EventPumpControl final : public ui::EventPump {
public:
    void pump() override;
    void pumpFor(std::uint32_t ms) override;
};

// While it lives, a send queued for this thread's windows from another thread wakes this
// thread's Qt event loop, which then handles it, whichever loop (main, modal box, wait) runs.
class PlatformWakeHook {
public:
    PlatformWakeHook();
    ~PlatformWakeHook();
    PlatformWakeHook(const PlatformWakeHook&) = delete;
    PlatformWakeHook& operator=(const PlatformWakeHook&) = delete;
};

} // namespace updater::qtui
