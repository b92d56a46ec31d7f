/*
 * Carries menu calls to the main window's actions: an item is looked up as a QAction, whose text
 * is then set or read, and the popup opens at the mouse pointer.
 */
#include "menu_control.h"

#include "main_window.h"
#include "text.h"

#include <QAction>
#include <QCursor>
#include <QMenu>

namespace updater::qtui {

QAction& MenuControl::action(ui::MenuItem item) const
{
    switch (item) {
    case ui::MenuItem::Troubleshooting: return window_.mnuMainTroubleshooting();
    case ui::MenuItem::Language: return window_.mnuMainLanguage();
    case ui::MenuItem::Exit: return window_.mnuMainExit();
    // Its caption is the menu's title in the menu bar.
    case ui::MenuItem::Menu: break;
    }
    return *window_.mnuMain().menuAction();
}

void MenuControl::setCaption(ui::MenuItem item, const std::string& caption)
{
    action(item).setText(toQString(caption));
}

std::string MenuControl::caption(ui::MenuItem item) const
{
    return toUtf8(action(item).text());
}

void MenuControl::popup()
{
    window_.mnuMain().popup(QCursor::pos());
}

} // namespace updater::qtui
