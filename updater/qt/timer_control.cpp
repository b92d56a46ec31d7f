/*
 * Drives a FormTimer from a QTimer: a timeout becomes a tick(), and start() and stop() act on the
 * QTimer.
 */
#include "timer_control.h"

#include <algorithm>
#include <climits>

namespace updater::qtui {

TimerControl::TimerControl(std::uint32_t intervalMs) : FormTimer(intervalMs)
{
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
}

void TimerControl::start(std::uint32_t ms)
{
    // QTimer takes an int, so 3,000,000,000 ms is held at INT_MAX, 2,147,483,647, instead of
    // turning negative.
    timer_.start(static_cast<int>(std::min<std::uint32_t>(ms, INT_MAX)));
}

} // namespace updater::qtui
