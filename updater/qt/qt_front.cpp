#include "qt_front.h"

namespace updater::qtui {

// The shell posts the record's callback message to the record's window; the form sees a mouse
// move whose x, in twips, is the mouse message.
TrayControl QtKit::tray(FrontControls<QtKit>& front)
{
    return TrayControl([&front](const ui::NotifyIconData& record, std::uint32_t mouseMessage) {
        if (record.callbackMessage == WM_MOUSEMOVE && record.window == front.mainWindow().handle()) {
            front.mainWindow().deliverMouseMove(0, 0,
                                                static_cast<float>(mouseMessage * front.window().twipsPerPixelX()), 0);
        }
    });
}

} // namespace updater::qtui
