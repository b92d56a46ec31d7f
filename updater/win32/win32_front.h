#pragma once

// Every control of the program's two forms, made with Win32, ready to hand to the form logic.

#include "event_pump.h"
#include "frmMain.h"
#include "language_chooser.h"
#include "main_window.h"
#include "message_boxes.h"
#include "shell_control.h"
#include "timer_control.h"
#include "tray_control.h"
#include "widget_controls.h"
#include "window_control.h"

#include <functional>
#include <string>

namespace updater::win32 {

class Win32Front {
public:
    // trace: the --verbose sink, one line at a time; empty when not wanted.
    explicit Win32Front(std::function<void(const std::string& line)> trace = {});
    Win32Front(const Win32Front&) = delete;
    Win32Front& operator=(const Win32Front&) = delete;

    FrmMainControls controls();
    // Where the main window's events go; set before the window is shown.
    void setEvents(FormEvents* events) { mainWindow_.setEvents(events); }

    MainWindow& mainWindow() { return mainWindow_; }
    WindowControl& window() { return window_; }
    LabelControl& lblStatus() { return lblStatus_; }
    ProgressControl& prgb1() { return prgb1_; }
    ListControl& logList() { return logList_; }
    LabelControl& lblDots() { return lblDots_; }
    TimerControl& tmrGo() { return tmrGo_; }
    TimerControl& tmrDots() { return tmrDots_; }
    TimerControl& tmrSysTrayAnim() { return tmrSysTrayAnim_; }
    MenuControl& menu() { return menu_; }
    TrayControl& tray() { return tray_; }
    MessageBoxesControl& boxes() { return boxes_; }
    LanguageChooserControl& chooser() { return chooser_; }
    EventPumpControl& events() { return events_; }
    ShellControl& shell() { return shell_; }

private:
    std::function<void(const std::string& line)> trace_;
    MainWindow mainWindow_;
    WindowControl window_{mainWindow_};
    LabelControl lblStatus_{mainWindow_.lblStatus()};
    ProgressControl prgb1_{mainWindow_.prgb1()};
    ListControl logList_{mainWindow_.logList()};
    LabelControl lblDots_{mainWindow_.lblDots()};
    // Their designed intervals; all start disabled, and the form's Load starts tmrGo.
    TimerControl tmrGo_{5000};
    TimerControl tmrDots_{1456};
    TimerControl tmrSysTrayAnim_{700};
    MenuControl menu_{mainWindow_};
    TrayControl tray_;
    MessageBoxesControl boxes_;
    LanguageChooserControl chooser_{mainWindow_.hwnd()};
    EventPumpControl events_;
    ShellControl shell_;
};

} // namespace updater::win32
