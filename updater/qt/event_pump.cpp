#include "event_pump.h"

#include "platform/messages.h"

#include <QCoreApplication>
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
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(std::min<std::uint32_t>(ms, INT_MAX)), Qt::PreciseTimer, &loop,
                       &QEventLoop::quit);
    loop.exec();
    platform::dispatchPending();
}

PlatformWakeHook::PlatformWakeHook()
{
    // Runs on the sending thread: posting an event is what Qt allows from any thread.
    platform::setWakeHook([] {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, [] { platform::dispatchPending(); }, Qt::QueuedConnection);
        }
    });
}

PlatformWakeHook::~PlatformWakeHook()
{
    platform::setWakeHook({});
}

} // namespace updater::qtui
