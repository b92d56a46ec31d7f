#pragma once

// Every control of the program's two forms, made with Win32, ready to hand to the form logic.

#include "event_pump.h"
#include "front_controls.h"
#include "language_chooser.h"
#include "main_window.h"
#include "message_window.h"
#include "shell_control.h"
#include "timer_control.h"
#include "tray_control.h"
#include "widget_controls.h"

namespace updater::win32 {

struct Win32Kit {
    // The main window makes its own wake hook, after its window and before its platform window.
    struct Prelude {};
    using MainWindow = win32::MainWindow;
    using LabelControl = win32::LabelControl;
    using ProgressControl = win32::ProgressControl;
    using ListControl = win32::ListControl;
    using TimerControl = win32::TimerControl;
    using TrayControl = win32::TrayControl;
    using LanguageChooserControl = win32::LanguageChooserControl;
    using EventPumpControl = win32::EventPumpControl;
    using ShellControl = win32::ShellControl;
    using MessageWindowControl = win32::MessageWindowControl;

    static TrayControl tray(FrontControls<Win32Kit>& front);
    static LanguageChooserControl chooser(FrontControls<Win32Kit>& front)
    {
        return LanguageChooserControl(front.mainWindow().hwnd());
    }
    static void built(FrontControls<Win32Kit>& front);
};

using Win32Front = FrontControls<Win32Kit>;

} // namespace updater::win32
