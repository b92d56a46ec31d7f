#pragma once

// ui::Menu over the main window's menu bar.

#include "controls.h"

class QAction;

namespace updater::qtui {

class MainWindow;

class MenuControl final : public ui::Menu {
public:
    explicit MenuControl(MainWindow& window) : window_(window) {}
    void setCaption(ui::MenuItem item, const std::string& caption) override;
    std::string caption(ui::MenuItem item) const override;
    // Does not wait for the menu to close: the form goes on while it is open.
    void popup() override;

private:
    QAction& action(ui::MenuItem item) const;

    MainWindow& window_;
};

} // namespace updater::qtui
