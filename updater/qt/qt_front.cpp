#include "qt_front.h"

namespace updater::qtui {

QtFront::QtFront(std::function<void(const std::string& line)> trace)
    : trace_(std::move(trace)), lblStatus_(mainWindow_.lblStatus()), prgb1_(mainWindow_.prgb1()),
      logList_(mainWindow_.logList()), lblDots_(mainWindow_.lblDots()),
      // The shell posts the record's callback message to the record's window; the form sees
      // a mouse move whose x, in twips, is the mouse message.
      tray_([this](const ui::NotifyIconData& record, std::uint32_t mouseMessage) {
          if (record.callbackMessage == WM_MOUSEMOVE && record.window == mainWindow_.handle()) {
              mainWindow_.deliverMouseMove(0, 0, static_cast<float>(mouseMessage * window_.twipsPerPixelX()), 0);
          }
      }),
      boxes_(trace_)
{
}

FrmMainControls QtFront::controls()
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

} // namespace updater::qtui
