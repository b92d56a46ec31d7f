#pragma once

// The main window's Win32 side: the controls of the form at their designed places, the menu
// with its accelerators, and the routing of the window's messages to the form logic
// (FormEvents). The platform window that stands for the form is made here too, after the wake
// hook that serves its sends.

#include "controls.h"
#include "event_pump.h"
#include "form_events.h"
#include "form_lifecycle.h"
#include "owned_handles.h"
#include "platform_window.h"
#include "screen.h"

#include <windows.h>

#include <functional>
#include <string>

namespace updater::win32 {

// The menu items' command ids, also the accelerators'.
constexpr UINT kTroubleshootingCommand = 1001;
constexpr UINT kLanguageCommand = 1002;
constexpr UINT kExitCommand = 1003;
constexpr UINT kShowLogCommand = 1004;

// A second start of the user's, on the same desktop: asks the running copy's main window to show
// itself. False when no such window was found.
bool showRunningCopy();

class MainWindow {
public:
    MainWindow();
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    HWND hwnd() const { return hwnd_; }
    // Set before the window is first shown: showing it runs the form's Load.
    void setEvents(FormEvents* events) { lifecycle_.setEvents(events); }
    // Called once the form is unloaded, before the quit message goes out.
    void setOnEnd(std::function<void()> onEnd) { onEnd_ = std::move(onEnd); }
    platform::WindowHandle handle() const { return platformWindow_.handle(); }
    bool unloaded() const { return lifecycle_.unloaded(); }
    int dotsPerInchX() const { return dpiX_; }
    int dotsPerInchY() const { return dpiY_; }
    double twipsPerPixelX() const;

    void setCaption(const std::string& caption);
    std::string caption() const;
    // The first show runs Load before the window appears, and Resize after, as forms did.
    void setVisible(bool visible);
    bool visible() const;
    void setState(ui::WindowState state);
    ui::WindowState state() const;
    void setOuterSizeTwips(int widthTwips, int heightTwips);
    void bringToFront();
    // Keeps the window off the task bar: an owned window has no button there.
    void leaveTaskList();
    // Windows always has one: the shell keeps the icons of a program that runs.
    bool hasNotificationArea() const { return true; }

    // The shortcut stays beside the caption.
    void setMenuCaption(ui::MenuItem item, const std::string& caption);
    std::string menuCaption(ui::MenuItem item) const;
    // Runs until the menu closes; a chosen item arrives afterwards as the window's command.
    void popupMenu();

    // Unloads the form as the program asks: QueryUnload and Unload run, then the platform
    // window goes, the window hides and the loops end.
    void unload() { lifecycle_.unload(); }
    // The end of the session: QueryUnload, which cannot cancel it, and Unload, then as unload.
    void endSession() { lifecycle_.endSession(); }
    // A mouse move over the form, or the shell's callback for the tray icon, which is one.
    void deliverMouseMove(std::int16_t button, std::int16_t shift, float xTwips, float yTwips);

    HWND image1() const { return image1_; }
    HWND lblStatus() const { return lblStatus_; }
    HWND prgb1() const { return prgb1_; }
    HWND line1() const { return line1_; }
    HWND logList() const { return logList_; }
    HWND lblDots() const { return lblDots_; }
    HWND image2() const { return image2_; }
    HWND image3() const { return image3_; }
    HMENU mnuMain() const { return mnuMain_; }
    HMENU menuBar() const { return menuBar_; }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    HWND createFrame();
    void buildControls();
    // Places the controls from their twips and makes the fonts and the banner at the window's
    // resolution: once built, and again when the window meets another monitor's resolution.
    void layOut();
    void buildMenu();
    HWND child(const wchar_t* className, DWORD style, DWORD extendedStyle);
    void command(UINT id);
    void close();
    void end();

    int dpiX_ = screenDotsPerInch(LOGPIXELSX);
    int dpiY_ = screenDotsPerInch(LOGPIXELSY);
    OwnedGdiObject<HFONT> statusFont_;
    OwnedGdiObject<HFONT> dotsFont_;
    OwnedGdiObject<HBRUSH> black_;
    OwnedGdiObject<HBRUSH> white_;
    OwnedGdiObject<HBRUSH> darkGrey_;
    OwnedGdiObject<HBITMAP> banner_;
    OwnedIcon waitingIcon_;
    OwnedIcon busyIcon_;
    OwnedAccelerators accelerators_;
    OwnedWindow owner_;
    // First the window, then the wake hook that posts to it, then the platform window: sends
    // for the form's window wake the loops from the moment it exists.
    HWND hwnd_ = createFrame();
    PlatformWakeHook wake_{hwnd_};
    PlatformWindow platformWindow_;

    FormLifecycle lifecycle_{[this] { end(); }};
    std::function<void()> onEnd_;
    bool showing_ = false;
    // The state the window takes when it is next shown, while it is hidden.
    ui::WindowState hiddenState_ = ui::WindowState::Normal;

    HWND image1_ = nullptr;
    HWND lblStatus_ = nullptr;
    HWND prgb1Name_ = nullptr;
    HWND prgb1_ = nullptr;
    HWND line1_ = nullptr;
    HWND logList_ = nullptr;
    HWND lblDots_ = nullptr;
    HWND image2_ = nullptr;
    HWND image3_ = nullptr;
    HMENU menuBar_ = nullptr;
    HMENU mnuMain_ = nullptr;
};

} // namespace updater::win32
