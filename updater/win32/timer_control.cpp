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

void TimerControl::start(std::uint32_t ms)
{
    stop();
    // The system raises intervals below its least to that least, and caps the longest.
    id_ = SetTimer(nullptr, 0, static_cast<UINT>(std::min<std::uint32_t>(ms, USER_TIMER_MAXIMUM)), timerProc);
    if (id_ != 0) {
        runningTimers()[id_] = this;
    }
}

void TimerControl::stop()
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

} // namespace updater::win32
