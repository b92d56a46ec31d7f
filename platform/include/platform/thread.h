#pragma once

// Threads whose own start and end code lives in this layer, so that a library can start one
// and be unloaded as soon as the body has returned: what the thread still runs after that is
// not the library's code. On Windows such a thread's start and exit wait for the loader lock,
// which the caller of FreeLibrary holds while the library tears down.

#include <functional>
#include <memory>
#include <optional>

namespace platform {

class Thread {
public:
    Thread() = default;
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    ~Thread(); // joins
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool joinable() const { return state_ != nullptr; }

    // Drops the body if the thread has not begun it, so that it never will; true if dropped.
    // The body is destroyed here, on the calling thread.
    bool cancel();

    // True once the body has returned and been destroyed, or was dropped.
    bool finished() const;

    // Waits until finished(), then lets the thread go; joinable() is false afterwards.
    void join();

    struct State;

private:
    friend std::optional<Thread> startThread(std::function<void()> body);
    explicit Thread(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

// Nothing when the system cannot start a thread.
std::optional<Thread> startThread(std::function<void()> body);

} // namespace platform
