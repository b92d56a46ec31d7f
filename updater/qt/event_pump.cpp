#include "event_pump.h"

#include "platform/messages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace updater::qtui {

void EventPumpControl::pump()
{
    QCoreApplication::processEvents();
    platform::dispatchPending();
}

// Sleeps in an event loop rather than in the thread: timers, the tray, the windows and the
// wake hook's calls all run meanwhile.
void EventPumpControl::pumpFor(std::uint32_t ms)
{
    const int bounded = static_cast<int>(std::min<std::uint32_t>(ms, INT_MAX));
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer::singleShot(bounded, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    // Once the program ends its event loops (Exit during an update run), no loop runs any more
    // until the run is over; its waits still take their time and still serve the sends.
    const qint64 left = bounded - clock.elapsed();
    if (left > 0) {
        platform::dispatchUntil([] { return false; }, static_cast<std::uint32_t>(left));
    }
    platform::dispatchPending();
}

PlatformWakeHook::PlatformWakeHook()
{
    // Runs on the sending thread: posting an event is what Qt allows from any thread.
    platform::setWakeHook([] {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app, [] { platform::dispatchPending(); }, Qt::QueuedConnection);
        }
    });
}

PlatformWakeHook::~PlatformWakeHook()
{
    platform::setWakeHook({});
}

} // namespace updater::qtui
