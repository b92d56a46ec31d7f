#include "win32_front.h"

namespace updater::win32 {

Win32Front::Win32Front(std::function<void(const std::string& line)> trace)
    : trace_(std::move(trace)), tray_(mainWindow_.hwnd(), [this] { return mainWindow_.handle(); }), boxes_(trace_)
{
    // Once the form is unloaded nothing of it ticks any more, whatever the run on the stack does.
    mainWindow_.setOnEnd([this] {
        for (TimerControl* timer : {&tmrGo_, &tmrDots_, &tmrSysTrayAnim_}) {
            timer->setEnabled(false);
        }
    });
}

FrmMainControls Win32Front::controls()
{
    return FrmMainControls{
        .window = window_,
        .lblStatus = lblStatus_,
        .prgb1 = prgb1_,
        .LogList = logList_,
        .lblDots = lblDots_,
        .tmrGo = tmrGo_,
        .tmrDots = tmrDots_,
        .tmrSysTrayAnim = tmrSysTrayAnim_,
        .mnuMain = menu_,
        .tray = tray_,
        .boxes = boxes_,
        .events = events_,
        .shell = shell_,
        .trace = trace_,
        .ticks = {},
    };
}

} // namespace updater::win32
