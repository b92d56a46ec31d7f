#pragma once

// The program's message loops over the thread's Win32 message queue. Every loop (the main
// loop, a wait, the modal chooser) handles the same things: posted and sent window messages,
// thread timers, the main window's accelerators, and the sends the platform layer queues for
// this thread. Once a loop has taken the quit message, no loop takes messages any more; waits
// still take their time and still serve the platform's sends.

#include "controls.h"

#include <windows.h>

#include <functional>

namespace updater::win32 {

// The window whose accelerators apply to keys typed in it or its children; null for none.
void setAcceleratorWindow(HWND window, HACCEL accelerators);
// A window whose keys go through IsDialogMessage (tabbing between its buttons).
void setDialogWindow(HWND window);
// The same for the window of a server's message, which may be open beside the chooser.
void setMessageWindow(HWND window);

// Handles one message taken from the queue.
void dispatch(MSG& message);

// The main loop: until the quit message; returns its code.
int runMessageLoop();
// A modal loop: until done() is true or the quit message comes (false then).
bool runModalLoop(const std::function<bool()>& done);

class EventPumpControl final : public ui::EventPump {
public:
    void pump() override;
    void pumpFor(std::uint32_t ms) override;
};

// The private message the wake hook posts; its handler calls platform::dispatchPending().
constexpr UINT kWakeMessage = WM_APP + 0x25;

// While it lives, a send queued for this thread's platform windows from another thread posts
// kWakeMessage to the given window, whichever loop (main, box, wait, menu) then runs.
class PlatformWakeHook {
public:
    explicit PlatformWakeHook(HWND window);
    ~PlatformWakeHook();
    PlatformWakeHook(const PlatformWakeHook&) = delete;
    PlatformWakeHook& operator=(const PlatformWakeHook&) = delete;
};

} // namespace updater::win32
