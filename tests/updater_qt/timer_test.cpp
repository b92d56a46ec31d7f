// The forms' timers tick on the event loop, and a handler that waits is not started again
// inside itself.

#include "event_pump.h"
#include "timer_control.h"

#include <QDeadlineTimer>

#include <gtest/gtest.h>

namespace updater::qtui {
namespace {

TEST(Timer, AHandlerThatWaitsIsNotStartedAgainInsideItself)
{
    TimerControl timer(5);
    EventPumpControl events;
    int ticks = 0;
    int depth = 0;
    int deepest = 0;
    timer.setHandler([&] {
        ++ticks;
        deepest = std::max(deepest, ++depth);
        if (ticks == 1) {
            events.pumpFor(60); // a dozen intervals go by meanwhile
        }
        --depth;
    });
    timer.setEnabled(true);
    EXPECT_TRUE(timer.enabled());

    QDeadlineTimer deadline(5000);
    while (ticks < 3 && !deadline.hasExpired()) {
        events.pumpFor(10);
    }
    timer.setEnabled(false);
    EXPECT_GE(ticks, 3);
    EXPECT_EQ(deepest, 1);
}

} // namespace
} // namespace updater::qtui
