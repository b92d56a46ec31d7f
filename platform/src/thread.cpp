#include "platform/thread.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace platform {

struct Thread::State {
    enum class Phase {
        Waiting,
        Running,
        Finished
    };

    std::mutex mutex;
    std::condition_variable finished;
    Phase phase = Phase::Waiting;
    std::function<void()> body;
    std::thread thread;
};

namespace {

void run(Thread::State& state)
{
    {
        std::lock_guard lock(state.mutex);
        if (state.phase != Thread::State::Phase::Waiting)
            return;
        state.phase = Thread::State::Phase::Running;
    }
    state.body();
    // The body's code belongs to whoever started it; nothing of it may run once we say finished.
    state.body = nullptr;
    std::lock_guard lock(state.mutex);
    state.phase = Thread::State::Phase::Finished;
    state.finished.notify_all();
}

} // namespace

Thread::Thread(std::shared_ptr<State> state) : state_(std::move(state))
{
}

Thread::Thread(Thread&& other) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept
{
    if (this != &other) {
        join();
        state_ = std::move(other.state_);
    }
    return *this;
}

Thread::~Thread()
{
    join();
}

bool Thread::cancel()
{
    if (!state_)
        return false;
    std::function<void()> dropped;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->phase != State::Phase::Waiting)
            return false;
        state_->phase = State::Phase::Finished;
        dropped = std::move(state_->body);
        state_->body = nullptr;
    }
    return true;
}

bool Thread::finished() const
{
    if (!state_)
        return true;
    std::lock_guard lock(state_->mutex);
    return state_->phase == State::Phase::Finished;
}

void Thread::join()
{
    if (!state_)
        return;
    {
        std::unique_lock lock(state_->mutex);
        state_->finished.wait(lock, [this] { return state_->phase == State::Phase::Finished; });
    }
#ifdef _WIN32
    // Joining would wait for the thread's exit, and with it for the loader lock that an
    // unloading library's caller holds; what the thread has left to run is ours.
    state_->thread.detach();
#else
    state_->thread.join();
#endif
    state_.reset();
}

std::optional<Thread> startThread(std::function<void()> body)
{
    auto state = std::make_shared<Thread::State>();
    state->body = std::move(body);
    try {
        state->thread = std::thread([state] { run(*state); });
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    return Thread(std::move(state));
}

} // namespace platform
