#include "platform/messages.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace platform {
namespace {

struct ThreadState;

// A send from another thread, living on the sender's stack until it is done.
struct PendingSend {
    WindowHandle window;
    std::uint32_t message;
    WParam wParam;
    LParam lParam;
    ThreadState* sender;
    std::uint64_t sequence = 0;
    MessageResult result = 0;
    bool done = false;
};

struct ThreadState {
    // Woken both when a send is queued here and when one of this thread's own sends is done:
    // a blocked sender must react to either.
    std::condition_variable wake;
    std::deque<PendingSend*> queue;
    std::shared_ptr<const std::function<void()>> wakeHook;
};

struct Window {
    ThreadState* owner;
    // Shared so that a call in progress keeps its procedure alive while it is replaced.
    std::shared_ptr<const WindowProcedure> procedure;
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<WindowHandle, Window> windows;
    WindowHandle lastHandle = 0;
    std::uint64_t lastSequence = 0;
};

// Leaked on purpose: windows may be destroyed from thread exits and other static destructors
// after a registry with static storage would already be gone.
Registry& registry()
{
    static Registry* instance = new Registry;
    return *instance;
}

// Caller holds the registry lock. Notifying under the lock matters: once the sender sees
// done, it may return and end its thread, taking its ThreadState with it.
void complete(PendingSend& send, MessageResult result)
{
    send.result = result;
    send.done = true;
    send.sender->wake.notify_all();
}

// Caller holds the registry lock.
void releaseQueued(ThreadState& owner, WindowHandle window)
{
    auto& queue = owner.queue;
    for (auto it = queue.begin(); it != queue.end();) {
        if (window == 0 || (*it)->window == window) {
            complete(**it, 0);
            it = queue.erase(it);
        } else {
            ++it;
        }
    }
}

// The calling thread's state, if it has windows or a wake hook. A plain pointer: reading it
// must not register a thread-exit destructor, because a thread that only sends (the bridge's
// reader) may first send while its library is being unloaded, and registering one then waits
// for the loader lock that the unloading thread holds while it waits for the sender.
thread_local ThreadState* tCurrent = nullptr;

// Ends the thread's windows with the thread, so that nobody waits on a window nobody serves.
class ThreadHolder {
public:
    ThreadState state;

    ~ThreadHolder()
    {
        tCurrent = nullptr;
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        std::erase_if(reg.windows, [this](const auto& entry) { return entry.second.owner == &state; });
        releaseQueued(state, 0);
    }
};

// Only for threads that own windows or install a wake hook.
ThreadState& currentThread()
{
    thread_local ThreadHolder holder;
    tCurrent = &holder.state;
    return holder.state;
}

MessageResult invoke(const std::shared_ptr<const WindowProcedure>& procedure, WindowHandle window,
                     std::uint32_t message, WParam wParam, LParam lParam)
{
    return procedure ? callWindowProcedure(*procedure, window, message, wParam, lParam) : 0;
}

// Handles the front of the queue if it was queued no later than `last`; false if there is none.
bool dispatchOne(ThreadState& self, std::uint64_t last)
{
    auto& reg = registry();
    std::unique_lock lock(reg.mutex);
    if (self.queue.empty() || self.queue.front()->sequence > last) {
        return false;
    }
    PendingSend& send = *self.queue.front();
    self.queue.pop_front();
    // A destroyed window's sends leave the queue with it, so the window is normally there.
    const auto window = reg.windows.find(send.window);
    if (window == reg.windows.end()) {
        complete(send, 0);
        return true;
    }
    const auto procedure = window->second.procedure;
    lock.unlock();

    // A procedure that throws must not leave its sender blocked for good.
    struct Completion {
        PendingSend& send;
        std::unique_lock<std::mutex>& lock;
        MessageResult result = 0;
        ~Completion()
        {
            if (!lock.owns_lock()) {
                lock.lock();
            }
            complete(send, result);
        }
    } completion{send, lock};
    completion.result = invoke(procedure, send.window, send.message, send.wParam, send.lParam);
    return true;
}

} // namespace

WindowHandle createWindow(WindowProcedure procedure)
{
    ThreadState& owner = currentThread();
    auto shared = std::make_shared<const WindowProcedure>(std::move(procedure));
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    // Handles count up and skip live ones, so a stale handle does not soon name a new window.
    do {
        ++reg.lastHandle;
    } while (reg.lastHandle == 0 || reg.windows.contains(reg.lastHandle));
    reg.windows.emplace(reg.lastHandle, Window{&owner, std::move(shared)});
    return reg.lastHandle;
}

bool destroyWindow(WindowHandle window)
{
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    const auto it = reg.windows.find(window);
    if (it == reg.windows.end()) {
        return false;
    }
    ThreadState& owner = *it->second.owner;
    reg.windows.erase(it);
    releaseQueued(owner, window);
    return true;
}

bool isWindow(WindowHandle window)
{
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    return reg.windows.contains(window);
}

WindowProcedure setWindowProcedure(WindowHandle window, WindowProcedure procedure)
{
    auto shared = std::make_shared<const WindowProcedure>(std::move(procedure));
    std::shared_ptr<const WindowProcedure> previous;
    {
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        const auto it = reg.windows.find(window);
        if (it == reg.windows.end()) {
            return {};
        }
        previous = std::exchange(it->second.procedure, std::move(shared));
    }
    return previous ? *previous : WindowProcedure{};
}

MessageResult callWindowProcedure(const WindowProcedure& procedure, WindowHandle window, std::uint32_t message,
                                  WParam wParam, LParam lParam)
{
    return procedure ? procedure(window, message, wParam, lParam) : 0;
}

MessageResult sendMessage(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam)
{
    // A thread without windows waits on a state of its own that nobody else can queue to.
    ThreadState windowless;
    ThreadState& self = tCurrent != nullptr ? *tCurrent : windowless;
    auto& reg = registry();
    std::unique_lock lock(reg.mutex);
    const auto it = reg.windows.find(window);
    if (it == reg.windows.end()) {
        return 0;
    }
    if (it->second.owner == &self) {
        const auto procedure = it->second.procedure;
        lock.unlock();
        return invoke(procedure, window, message, wParam, lParam);
    }

    ThreadState& owner = *it->second.owner;
    PendingSend send{window, message, wParam, lParam, &self};
    send.sequence = ++reg.lastSequence;
    owner.queue.push_back(&send);
    owner.wake.notify_all();
    const auto hook = owner.wakeHook;
    lock.unlock();
    if (hook) {
        (*hook)();
    }

    lock.lock();
    while (!send.done) {
        if (!self.queue.empty()) {
            // The owner may be blocked sending to us; serving our queue is what frees it.
            lock.unlock();
            dispatchPending();
            lock.lock();
            continue;
        }
        self.wake.wait(lock);
    }
    return send.result;
}

void setWakeHook(std::function<void()> hook)
{
    ThreadState& self = currentThread();
    std::shared_ptr<const std::function<void()>> shared;
    if (hook) {
        shared = std::make_shared<const std::function<void()>>(std::move(hook));
    }
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    self.wakeHook = std::move(shared);
}

std::size_t dispatchPending()
{
    if (tCurrent == nullptr) {
        return 0;
    }
    ThreadState& self = *tCurrent;
    std::uint64_t last = 0;
    {
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        last = reg.lastSequence;
    }
    // Only what was queued before the call: a sender that queues again as soon as it is
    // answered would otherwise keep the caller here and starve its event loop.
    std::size_t handled = 0;
    while (dispatchOne(self, last)) {
        ++handled;
    }
    return handled;
}

bool waitForPending(std::uint32_t timeoutMs)
{
    if (tCurrent == nullptr) {
        // Nothing can ever be queued for a thread without windows.
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return false;
    }
    ThreadState& self = *tCurrent;
    auto& reg = registry();
    std::unique_lock lock(reg.mutex);
    return self.wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&self] { return !self.queue.empty(); });
}

} // namespace platform
