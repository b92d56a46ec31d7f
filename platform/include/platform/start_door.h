#pragma once

// A door the running copy of the program keeps open to the user's own processes: a second start
// knocks on it and the running copy shows its window. Only the user's own knocks are heard and
// nothing travels but the knock, so no client can hold the door. A Unix socket in the folder of
// the user's locks; on Windows the front's window takes a message of its own instead.

#include <functional>
#include <memory>

namespace platform {

class StartDoor {
public:
    StartDoor() = default; // no door
    ~StartDoor();          // closes the door and takes it away
    StartDoor(StartDoor&& other) noexcept;
    StartDoor& operator=(StartDoor&& other) noexcept;
    StartDoor(const StartDoor&) = delete;
    StartDoor& operator=(const StartDoor&) = delete;

    bool open() const { return listener_ != nullptr; }
    void close();

    struct Listener;

private:
    friend StartDoor openStartDoor(std::function<void()> knocked);
    explicit StartDoor(std::unique_ptr<Listener> listener);
    std::unique_ptr<Listener> listener_;
};

// Opens the user's door; `knocked` runs on the door's own thread, once for each knock. A door
// left behind by a copy that crashed is replaced. Where no door can open (another one is open,
// no folder of the user's own, a path too long for a socket) the door stays closed and a detail
// line says why.
StartDoor openStartDoor(std::function<void()> knocked);

// Knocks on the door of the copy that runs; true when the knock got in.
bool knockOnStartDoor();

} // namespace platform
