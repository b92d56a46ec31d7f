// Windows and sends are the system's own: message-only windows, SendMessage, subclassing with
// SetWindowLongPtr, and the sent-message queue drained with PeekMessage. The procedures the
// interface deals in are functions, so each subclassed window runs one trampoline that calls
// the function installed for it.

#include "platform/messages.h"

#include <windows.h>

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {
namespace {

constexpr char kWindowClass[] = "HalvoranWindow";

struct Subclass {
    std::shared_ptr<const WindowProcedure> procedure;
    WNDPROC original = nullptr;
};

struct Registry {
    std::mutex mutex;
    std::map<HWND, Subclass> windows;
    std::map<DWORD, std::shared_ptr<const std::function<void()>>> wakeHooks; // by thread
};

// Leaked on purpose: windows may go with their threads while static objects are destroyed.
Registry& registry()
{
    static Registry* instance = new Registry;
    return *instance;
}

// Sends from other threads that this thread has handled, and a procedure's exception on its way
// to the dispatch that ran it: the system's dispatcher is no place for it to unwind through.
// Both are trivially destroyed: a thread_local with a destructor makes the C runtime run
// destructors at every thread's exit under a lock of its own, and leaves that lock to be
// waited on at process exit.
thread_local std::size_t tHandledSends = 0;
thread_local std::exception_ptr* tFailure = nullptr;

HWND toHwnd(WindowHandle window)
{
    // Window handles are 32-bit values that the system sign-extends.
    return reinterpret_cast<HWND>(static_cast<std::intptr_t>(static_cast<std::int32_t>(window)));
}

WindowHandle toHandle(HWND window)
{
    return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(window));
}

LRESULT CALLBACK trampoline(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<const WindowProcedure> procedure;
    WNDPROC original = DefWindowProcA;
    bool dying = false;
    {
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        const auto it = reg.windows.find(hwnd);
        if (it != reg.windows.end()) {
            procedure = it->second.procedure;
            original = it->second.original;
            dying = !procedure;
            if (message == WM_NCDESTROY) {
                reg.windows.erase(it);
            }
        }
    }
    if (dying && InSendMessage()) {
        return 0;
    }
    if (message == WM_NCDESTROY || !procedure) {
        return CallWindowProcA(original, hwnd, message, wParam, lParam);
    }
    if (InSendMessage()) {
        ++tHandledSends;
    }
    try {
        return callWindowProcedure(*procedure, toHandle(hwnd), message, wParam, static_cast<LParam>(lParam));
    } catch (...) {
        // The first one wins; what it set off is already on its way out.
        if (tFailure == nullptr) {
            tFailure = new std::exception_ptr(std::current_exception());
        }
        return 0;
    }
}

void registerClass()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = kWindowClass;
        RegisterClassA(&windowClass);
    });
}

void rethrowFailure()
{
    if (tFailure != nullptr) {
        const std::exception_ptr failure = *tFailure;
        delete std::exchange(tFailure, nullptr);
        std::rethrow_exception(failure);
    }
}

// Handles the sends queued for this thread; posted messages stay queued for the thread's loop.
void drainSends()
{
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

} // namespace

WindowHandle createWindow(WindowProcedure procedure)
{
    registerClass();
    HWND hwnd =
        CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (hwnd == nullptr) {
        return 0;
    }
    setWindowProcedure(toHandle(hwnd), std::move(procedure));
    return toHandle(hwnd);
}

bool destroyWindow(WindowHandle window)
{
    HWND hwnd = toHwnd(window);
    // Only the owner may destroy a window; checked first, so that a refused call changes nothing.
    if (window == 0 || GetWindowThreadProcessId(hwnd, nullptr) != GetCurrentThreadId()) {
        return false;
    }
    // The procedure goes first: what the system sends while it tears the window down, and any
    // send handled meanwhile, reaches no procedure and is answered 0, as for a window gone.
    {
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        const auto it = reg.windows.find(hwnd);
        if (it != reg.windows.end()) {
            it->second.procedure.reset();
        }
    }
    if (!DestroyWindow(hwnd)) {
        return false;
    }
    // Sends still queued for the window are answered 0 only when this thread next looks at
    // its queue; look now, so that their senders go free with the window.
    drainSends();
    return true;
}

bool isWindow(WindowHandle window)
{
    return window != 0 && IsWindow(toHwnd(window));
}

WindowProcedure setWindowProcedure(WindowHandle window, WindowProcedure procedure)
{
    HWND hwnd = toHwnd(window);
    if (!isWindow(window)) {
        return {};
    }
    auto shared = std::make_shared<const WindowProcedure>(std::move(procedure));
    auto& reg = registry();
    std::unique_lock lock(reg.mutex);
    const auto current = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(hwnd, GWLP_WNDPROC));
    if (current == trampoline) {
        const auto it = reg.windows.find(hwnd);
        if (it != reg.windows.end()) {
            const auto previous = std::exchange(it->second.procedure, std::move(shared));
            return previous ? *previous : WindowProcedure{};
        }
    }
    // A window with a procedure of the system's kind: subclass it, and hand back its procedure
    // as one that is reached through CallWindowProc.
    reg.windows[hwnd] = Subclass{std::move(shared), current};
    lock.unlock();
    SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(trampoline));
    if (current == DefWindowProcA) {
        return {};
    }
    return [current](WindowHandle w, std::uint32_t message, WParam wParam, LParam lParam) -> MessageResult {
        return CallWindowProcA(current, toHwnd(w), message, wParam, lParam);
    };
}

MessageResult callWindowProcedure(const WindowProcedure& procedure, WindowHandle window, std::uint32_t message,
                                  WParam wParam, LParam lParam)
{
    return procedure ? procedure(window, message, wParam, lParam) : 0;
}

MessageResult sendMessage(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam)
{
    HWND hwnd = toHwnd(window);
    const DWORD owner = GetWindowThreadProcessId(hwnd, nullptr);
    if (owner == 0) {
        return 0;
    }
    if (owner != GetCurrentThreadId()) {
        std::shared_ptr<const std::function<void()>> hook;
        {
            auto& reg = registry();
            std::lock_guard lock(reg.mutex);
            const auto it = reg.wakeHooks.find(owner);
            if (it != reg.wakeHooks.end()) {
                hook = it->second;
            }
        }
        // Called just before the send is queued: an event loop of the system's kind would see
        // the send anyway, and one that is woken looks at the queue after the send is in it or
        // finds nothing and is woken by its next message.
        if (hook) {
            (*hook)();
        }
    }
    const LRESULT result = SendMessageA(hwnd, message, wParam, static_cast<LPARAM>(lParam));
    // The procedure ran here if the window is ours, and so may the sends this thread served
    // while it waited: their failures are the caller's, as they are on other systems.
    rethrowFailure();
    return result;
}

void setWakeHook(std::function<void()> hook)
{
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (hook) {
        reg.wakeHooks[GetCurrentThreadId()] = std::make_shared<const std::function<void()>>(std::move(hook));
    } else {
        reg.wakeHooks.erase(GetCurrentThreadId());
    }
}

std::size_t dispatchPending()
{
    const std::size_t before = tHandledSends;
    drainSends();
    rethrowFailure();
    return tHandledSends - before;
}

bool waitForPending(std::uint32_t timeoutMs)
{
    if (HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) {
        return true;
    }
    const std::size_t before = tHandledSends;
    const DWORD woken = MsgWaitForMultipleObjectsEx(0, nullptr, timeoutMs, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
    return woken == WAIT_OBJECT_0 || tHandledSends != before;
}

} // namespace platform
