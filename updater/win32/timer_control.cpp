#include "timer_control.h"

#include <algorithm>
#include <map>

namespace updater::win32 {
namespace {

// The running timers of the user-interface thread, by the system's timer id.
std::map<UINT_PTR, TimerControl*>& runningTimers()
{
    static std::map<UINT_PTR, TimerControl*> timers;
    return timers;
}

} // namespace

TimerControl::~TimerControl()
{
    disarm();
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

// A timer with the interval 0 stays silent even while enabled, as the forms' timers always did.
void TimerControl::arm()
{
    disarm();
    if (enabled_ && interval_ > 0) {
        // The system raises intervals below its least to that least, and caps the longest.
        id_ = SetTimer(nullptr, 0, static_cast<UINT>(std::min<std::uint32_t>(interval_, USER_TIMER_MAXIMUM)), timerProc);
        if (id_ != 0) {
            runningTimers()[id_] = this;
        }
    }
}

void TimerControl::disarm()
{
    if (id_ != 0) {
        KillTimer(nullptr, id_);
        runningTimers().erase(id_);
        id_ = 0;
    }
}

void CALLBACK TimerControl::timerProc(HWND, UINT, UINT_PTR id, DWORD)
{
    const auto found = runningTimers().find(id);
    if (found != runningTimers().end()) {
        found->second->tick();
    }
}

void TimerControl::tick()
{
    // A handler that waits pumps the message queue; its own next tick must not start it again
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

} // namespace updater::win32
