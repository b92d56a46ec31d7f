#pragma once

// Windows and window messages: the handful of user32 services the program and the bridge
// library share. A window belongs to the thread that created it; its procedure runs only there.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform {

using WindowHandle = std::uint32_t; // 0 is never a window
using WParam = std::uintptr_t;
using LParam = std::intptr_t; // pointer-sized: broadcasts carry a record's address
using MessageResult = std::intptr_t;
using WindowProcedure = std::function<MessageResult(WindowHandle, std::uint32_t, WParam, LParam)>;

constexpr std::uint32_t WM_DEVICECHANGE = 0x0219;

// Creates a window owned by the calling thread. When that thread ends, its windows go with it.
WindowHandle createWindow(WindowProcedure procedure);

// Destroys the window; senders blocked on it are released with the result 0. Call it on the
// window's own thread: Windows refuses any other (false).
bool destroyWindow(WindowHandle window);

bool isWindow(WindowHandle window);

// Subclassing: installs a new procedure and returns the one it replaces (empty if no window).
WindowProcedure setWindowProcedure(WindowHandle window, WindowProcedure procedure);

MessageResult callWindowProcedure(const WindowProcedure& procedure, WindowHandle window, std::uint32_t message,
                                  WParam wParam, LParam lParam);

// Runs the window's procedure and returns its result. On the owner thread the procedure is
// called directly; from any other thread the call is queued for the owner, the owner's wake
// hook is called, and the sender blocks until the owner has handled it. While blocked, the
// sender handles sends queued for its own windows. 0 when the window does not exist or is
// destroyed before the call is handled.
MessageResult sendMessage(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam);

// The calling thread's wake hook: called, from the sending thread, each time a send is queued
// for one of this thread's windows. An event loop installs one that makes it call
// dispatchPending() soon. An empty function removes it.
void setWakeHook(std::function<void()> hook);

// Handles every send queued for the calling thread's windows; returns how many it handled.
std::size_t dispatchPending();

// Blocks until a send is queued for the calling thread or the time is up; true if one is.
bool waitForPending(std::uint32_t timeoutMs);

// Handles sends for the calling thread until done() is true or the time is up; the wait for
// a helper thread that may itself be sending to this thread. True if done() became true.
bool dispatchUntil(const std::function<bool()>& done, std::uint32_t timeoutMs);

} // namespace platform
