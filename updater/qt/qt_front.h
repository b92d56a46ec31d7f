/*
 * Binds the FrontControls template to Qt at compile time. QtKit names the type of each control,
 * and its static functions make the tray and the language chooser, which need the front itself as
 * well as a type.
 */
#pragma once

// Every control of the program's two forms, made with Qt, ready to hand to the form logic.

#include "event_pump.h"
#include "front_controls.h"
#include "language_chooser.h"
#include "main_window.h"
#include "message_window.h"
#include "shell_control.h"
#include "timer_control.h"
#include "tray_control.h"
#include "widget_controls.h"

namespace updater::qtui {

struct QtKit {
    using Prelude = PlatformWakeHook;
    using MainWindow = qtui::MainWindow;
    using LabelControl = qtui::LabelControl;
    using ProgressControl = qtui::ProgressControl;
    using ListControl = qtui::ListControl;
    using TimerControl = qtui::TimerControl;
    using TrayControl = qtui::TrayControl;
    using LanguageChooserControl = qtui::LanguageChooserControl;
    using EventPumpControl = qtui::EventPumpControl;
    using ShellControl = qtui::ShellControl;
    using MessageWindowControl = qtui::MessageWindowControl;

    // The tray's callback keeps a reference to the front, so the front must outlive the control
    // returned here.
    static TrayControl tray(FrontControls<QtKit>& front);
    static LanguageChooserControl chooser(FrontControls<QtKit>& front)
    {
        return LanguageChooserControl(front.mainWindow());
    }
    static void built(FrontControls<QtKit>&) {}
};

using QtFront = FrontControls<QtKit>;

} // namespace updater::qtui
