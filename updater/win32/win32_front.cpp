#include "win32_front.h"

namespace updater::win32 {

TrayControl Win32Kit::tray(FrontControls<Win32Kit>& front)
{
    return TrayControl(front.mainWindow().hwnd(), [&front] { return front.mainWindow().handle(); });
}

void Win32Kit::built(FrontControls<Win32Kit>& front)
{
    // Once the form is unloaded nothing of it ticks any more, whatever the run on the stack does.
    front.mainWindow().setOnEnd([&front] {
        for (TimerControl* timer : {&front.tmrGo(), &front.tmrDots(), &front.tmrSysTrayAnim()}) {
            timer->setEnabled(false);
        }
    });
}

} // namespace updater::win32
