/*
 * Lets the form logic drive the main window through ui::Window, with no Qt type in the interface.
 */
#pragma once

// ui::Window over the main window.

#include "controls.h"

namespace updater::qtui {

// A forward declaration is enough, because the class holds only a reference.
class MainWindow;

class WindowControl final : public ui::Window {
public:
    explicit WindowControl(MainWindow& window) : window_(window) {}
    platform::WindowHandle handle() const override;
    void setCaption(const std::string& caption) override;
    std::string caption() const override;
    void setState(ui::WindowState state) override;
    ui::WindowState state() const override;
    void setVisible(bool visible) override;
    bool visible() const override;
    void setFocus() override;
    // Outer size, title bar and borders included; the window is then fixed at it.
    void setSize(int widthTwips, int heightTwips) override;
    void removeFromTaskList() override;
    double twipsPerPixelX() const override;
    bool hasNotificationArea() const override;
    void unload() override;

private:
    // Not owned: the window must outlive this control.
    MainWindow& window_;
};

} // namespace updater::qtui
