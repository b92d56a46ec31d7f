#include "event_pump.h"

#include "platform/messages.h"

#include <algorithm>
#include <optional>

namespace updater::win32 {
namespace {

// The user-interface thread's: every loop runs there.
HWND gAcceleratorWindow = nullptr;
HACCEL gAccelerators = nullptr;
HWND gDialogWindow = nullptr;
HWND gMessageWindow = nullptr;
std::optional<int> gQuitCode;

bool inside(HWND window, HWND target)
{
    return target != nullptr && (window == target || IsChild(target, window));
}

// False when the message was the quit message: it is kept, and no loop takes messages again.
bool handle(MSG& message)
{
    if (message.message == WM_QUIT) {
        gQuitCode = static_cast<int>(message.wParam);
        return false;
    }
    dispatch(message);
    return true;
}

} // namespace

void setAcceleratorWindow(HWND window, HACCEL accelerators)
{
    gAcceleratorWindow = window;
    gAccelerators = accelerators;
}

void setDialogWindow(HWND window)
{
    gDialogWindow = window;
}

void setMessageWindow(HWND window)
{
    gMessageWindow = window;
}

void dispatch(MSG& message)
{
    // Only keys typed in the main window: Ctrl+X in the chooser must not end the program.
    if (gAccelerators != nullptr && inside(message.hwnd, gAcceleratorWindow) &&
        TranslateAcceleratorW(gAcceleratorWindow, gAccelerators, &message) != 0) {
        return;
    }
    if (inside(message.hwnd, gDialogWindow) && IsDialogMessageW(gDialogWindow, &message) != 0) {
        return;
    }
    // Tab between the text and the button, Enter and Escape close.
    if (inside(message.hwnd, gMessageWindow) && IsDialogMessageW(gMessageWindow, &message) != 0) {
        return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

int runMessageLoop()
{
    MSG message;
    while (!gQuitCode) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == -1) {
            gQuitCode = 1;
        } else if (got == 0) {
            gQuitCode = static_cast<int>(message.wParam);
        } else {
            dispatch(message);
        }
    }
    return *gQuitCode;
}

bool runModalLoop(const std::function<bool()>& done)
{
    MSG message;
    while (!done()) {
        if (gQuitCode) {
            return false;
        }
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == -1) {
            gQuitCode = 1;
            return false;
        }
        if (!handle(message)) {
            return false;
        }
        platform::dispatchPending();
    }
    return true;
}

void EventPumpControl::pump()
{
    MSG message;
    while (!gQuitCode && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
        if (!handle(message)) {
            break;
        }
    }
    platform::dispatchPending();
}

// Sleeps in the message queue rather than in the thread: timers, the tray, the windows and the
// platform's sends all run meanwhile.
void EventPumpControl::pumpFor(std::uint32_t ms)
{
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        const ULONGLONG elapsed = GetTickCount64() - start;
        if (elapsed >= ms) {
            break;
        }
        const auto left = static_cast<DWORD>(std::min<ULONGLONG>(ms - elapsed, INFINITE - 1));
        if (gQuitCode) {
            platform::dispatchUntil([] { return false; }, left);
            break;
        }
        MsgWaitForMultipleObjectsEx(0, nullptr, left, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        pump();
    }
    pump();
}

PlatformWakeHook::PlatformWakeHook(HWND window)
{
    // Runs on the sending thread: posting is what any thread may do.
    platform::setWakeHook([window] { PostMessageW(window, kWakeMessage, 0, 0); });
}

PlatformWakeHook::~PlatformWakeHook()
{
    platform::setWakeHook({});
}

} // namespace updater::win32
