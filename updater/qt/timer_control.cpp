#include "timer_control.h"

#include <algorithm>
#include <climits>

namespace updater::qtui {

TimerControl::TimerControl(std::uint32_t intervalMs) : interval_(intervalMs)
{
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
}

void TimerControl::setInterval(std::uint32_t ms)
{
    interval_ = ms;
    arm();
}

// Enabling a running timer leaves its count alone; only off and on again starts it afresh.
void TimerControl::setEnabled(bool enabled)
{
    if (enabled != enabled_) {
        enabled_ = enabled;
        arm();
    }
}

// A timer with the interval 0 stays silent even while enabled, as the forms' timers always did;
// a QTimer would fire on every pass of the event loop instead.
void TimerControl::arm()
{
    if (enabled_ && interval_ > 0) {
        timer_.start(static_cast<int>(std::min<std::uint32_t>(interval_, INT_MAX)));
    } else {
        timer_.stop();
    }
}

void TimerControl::tick()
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

} // namespace updater::qtui
