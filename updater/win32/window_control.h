#pragma once

// ui::Window and ui::Menu over the main window.

#include "controls.h"

namespace updater::win32 {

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
    void setSize(int widthTwips, int heightTwips) override;
    void removeFromTaskList() override;
    double twipsPerPixelX() const override;
    // Windows always has one: the shell keeps the icons of a program that runs.
    bool hasNotificationArea() const override { return true; }
    void unload() override;

private:
    MainWindow& window_;
};

class MenuControl final : public ui::Menu {
public:
    explicit MenuControl(MainWindow& window) : window_(window) {}
    // The shortcut stays beside the caption.
    void setCaption(ui::MenuItem item, const std::string& caption) override;
    std::string caption(ui::MenuItem item) const override;
    // Runs until the menu closes; a chosen item arrives afterwards as the window's command.
    void popup() override;

private:
    MainWindow& window_;
};

} // namespace updater::win32
