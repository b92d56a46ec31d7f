/*
 * Passes the form's window calls on to the main window and keeps no state of its own, so each
 * getter asks the window afresh. Sizes come in twips and captions in UTF-8, and both are converted
 * on the way.
 */
#include "window_control.h"

#include "main_window.h"
#include "text.h"
#include "twips.h"

#include <QSystemTrayIcon>

namespace updater::qtui {

platform::WindowHandle WindowControl::handle() const
{
    return window_.handle();
}

void WindowControl::setCaption(const std::string& caption)
{
    window_.setWindowTitle(toQString(caption));
}

std::string WindowControl::caption() const
{
    return toUtf8(window_.windowTitle());
}

void WindowControl::setState(ui::WindowState state)
{
    const Qt::WindowStates now = window_.windowState();
    // Only the minimised bit changes, so another state, such as maximised, is still there when the
    // window is restored.
    window_.setWindowState(state == ui::WindowState::Minimised ? now | Qt::WindowMinimized
                                                               : now & ~Qt::WindowMinimized);
}

ui::WindowState WindowControl::state() const
{
    return window_.windowState().testFlag(Qt::WindowMinimized) ? ui::WindowState::Minimised : ui::WindowState::Normal;
}

void WindowControl::setVisible(bool visible)
{
    window_.setVisible(visible);
}

bool WindowControl::visible() const
{
    return window_.isVisible();
}

void WindowControl::setFocus()
{
    // Raising alters the stacking order only; activating is what asks for the keyboard focus.
    window_.raise();
    window_.activateWindow();
}

void WindowControl::setSize(int widthTwips, int heightTwips)
{
    // The frame is taken off the size given: at 96 dpi, for a window not framed yet, 3000 twips of
    // width are 200 pixels, less 3 for each edge, which leaves 194.
    setOuterSizeTwips(window_, widthTwips, heightTwips);
}

// Without a notification area the task bar is the only way back to a minimised window.
void WindowControl::removeFromTaskList()
{
    if (hasNotificationArea()) {
        window_.leaveTaskList();
    }
}

double WindowControl::twipsPerPixelX() const
{
    return window_.twipsPerPixelX();
}

bool WindowControl::hasNotificationArea() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void WindowControl::unload()
{
    window_.unload();
}

} // namespace updater::qtui
