#include "form_timer.h"

namespace updater {

void FormTimer::setInterval(std::uint32_t ms)
{
    interval_ = ms;
    arm();
}

// Enabling a running timer leaves its count alone; only off and on again starts it afresh.
void FormTimer::setEnabled(bool enabled)
{
    if (enabled != enabled_) {
        enabled_ = enabled;
        arm();
    }
}

// A timer with the interval 0 stays silent even while enabled, as the forms' timers always did;
// a toolkit's timer would rather fire on every pass of its loop.
void FormTimer::arm()
{
    if (enabled_ && interval_ > 0) {
        start(interval_);
    } else {
        stop();
    }
}

void FormTimer::tick()
{
    // A handler that waits pumps the event loop; its own next tick must not start it again
    // inside itself.
    if (ticking_ || !handler_) {
        return;
    }
    ticking_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{ticking_};
    handler_();
}

} // namespace updater
