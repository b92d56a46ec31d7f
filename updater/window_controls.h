#pragma once

// ui::Window and ui::Menu over a front's main window, which makes the toolkit's calls:
//   handle(), setCaption(caption), caption(), setState(state), state(), setVisible(visible),
//   visible(), bringToFront(), setOuterSizeTwips(width, height), leaveTaskList(),
//   twipsPerPixelX(), hasNotificationArea(), unload();
//   setMenuCaption(item, caption), menuCaption(item), popupMenu().

#include "controls.h"

#include <string>

namespace updater {

template <class MainWindow>
class WindowControl final : public ui::Window {
public:
    explicit WindowControl(MainWindow& window) : window_(window) {}
    platform::WindowHandle handle() const override { return window_.handle(); }
    void setCaption(const std::string& caption) override { window_.setCaption(caption); }
    std::string caption() const override { return window_.caption(); }
    void setState(ui::WindowState state) override { window_.setState(state); }
    ui::WindowState state() const override { return window_.state(); }
    void setVisible(bool visible) override { window_.setVisible(visible); }
    bool visible() const override { return window_.visible(); }
    void setFocus() override { window_.bringToFront(); }
    void setSize(int widthTwips, int heightTwips) override { window_.setOuterSizeTwips(widthTwips, heightTwips); }
    // Without a notification area the task bar is the only way back to a minimised window.
    void removeFromTaskList() override
    {
        if (window_.hasNotificationArea()) {
            window_.leaveTaskList();
        }
    }
    double twipsPerPixelX() const override { return window_.twipsPerPixelX(); }
    bool hasNotificationArea() const override { return window_.hasNotificationArea(); }
    void unload() override { window_.unload(); }

private:
    MainWindow& window_;
};

template <class MainWindow>
class MenuControl final : public ui::Menu {
public:
    explicit MenuControl(MainWindow& window) : window_(window) {}
    void setCaption(ui::MenuItem item, const std::string& caption) override { window_.setMenuCaption(item, caption); }
    std::string caption(ui::MenuItem item) const override { return window_.menuCaption(item); }
    void popup() override { window_.popupMenu(); }

private:
    MainWindow& window_;
};

} // namespace updater
