#pragma once

// Every control of the program's two forms, made with one toolkit, ready to hand to the form
// logic and to the program. Kit names the toolkit's control types and makes the few controls
// whose making differs:
//   Prelude, made first (Qt's wake hook: sends for the form's window wake the loop from the
//   moment it exists), MainWindow (the calls window_controls.h names), LabelControl,
//   ProgressControl, ListControl, TimerControl, TrayControl, LanguageChooserControl,
//   EventPumpControl, ShellControl, MessageWindowControl;
//   static TrayControl tray(FrontControls&), static LanguageChooserControl chooser(FrontControls&),
//   static void built(FrontControls&), run once every control is made.

#include "program.h"
#include "traced_language_chooser.h"
#include "traced_message_boxes.h"
#include "window_controls.h"

#include <functional>
#include <string>

namespace updater {

template <class Kit>
class FrontControls final : public ProgramFront {
public:
    // trace: the --verbose sink, one line at a time; empty when not wanted.
    explicit FrontControls(std::function<void(const std::string& line)> trace = {})
        : trace_(std::move(trace)), tray_(Kit::tray(*this)), boxes_(trace_), chooser_(Kit::chooser(*this))
    {
        Kit::built(*this);
    }
    FrontControls(const FrontControls&) = delete;
    FrontControls& operator=(const FrontControls&) = delete;

    FrmMainControls controls() override
    {
        return FrmMainControls{
            .window = window_,
            .lblStatus = lblStatus_,
            .prgb1 = prgb1_,
            .LogList = logList_,
            .lblDots = lblDots_,
            .tmrGo = tmrGo_,
            .tmrDots = tmrDots_,
            .tmrSysTrayAnim = tmrSysTrayAnim_,
            .mnuMain = menu_,
            .tray = tray_,
            .boxes = boxes_,
            .events = events_,
            .shell = shell_,
            .messageWindow = messageWindow_,
            .trace = trace_,
            .ticks = {},
            .clock = {},
        };
    }
    void setEvents(FormEvents* events) override { mainWindow_.setEvents(events); }
    ui::LanguageChooser& languageChooser() override { return tracedChooser_; }
    ui::MessageBoxes& messageBoxes() override { return boxes_; }
    void showMainWindow() override { mainWindow_.setVisible(true); }
    bool mainWindowUnloaded() const override { return mainWindow_.unloaded(); }
    void endSession() override { mainWindow_.endSession(); }

    typename Kit::MainWindow& mainWindow() { return mainWindow_; }
    WindowControl<typename Kit::MainWindow>& window() { return window_; }
    typename Kit::LabelControl& lblStatus() { return lblStatus_; }
    typename Kit::ProgressControl& prgb1() { return prgb1_; }
    typename Kit::ListControl& logList() { return logList_; }
    typename Kit::LabelControl& lblDots() { return lblDots_; }
    typename Kit::TimerControl& tmrGo() { return tmrGo_; }
    typename Kit::TimerControl& tmrDots() { return tmrDots_; }
    typename Kit::TimerControl& tmrSysTrayAnim() { return tmrSysTrayAnim_; }
    MenuControl<typename Kit::MainWindow>& menu() { return menu_; }
    typename Kit::TrayControl& tray() { return tray_; }
    MessageBoxesControl& boxes() { return boxes_; }
    typename Kit::LanguageChooserControl& chooser() { return chooser_; }
    typename Kit::EventPumpControl& events() { return events_; }
    typename Kit::ShellControl& shell() { return shell_; }
    typename Kit::MessageWindowControl& messageWindow() { return messageWindow_; }

private:
    std::function<void(const std::string& line)> trace_;
    typename Kit::Prelude prelude_;
    typename Kit::MainWindow mainWindow_;
    WindowControl<typename Kit::MainWindow> window_{mainWindow_};
    typename Kit::LabelControl lblStatus_{mainWindow_.lblStatus()};
    typename Kit::ProgressControl prgb1_{mainWindow_.prgb1()};
    typename Kit::ListControl logList_{mainWindow_.logList()};
    typename Kit::LabelControl lblDots_{mainWindow_.lblDots()};
    // The form gives them their intervals; all start disabled, and the form's Load starts tmrGo.
    typename Kit::TimerControl tmrGo_;
    typename Kit::TimerControl tmrDots_;
    typename Kit::TimerControl tmrSysTrayAnim_;
    MenuControl<typename Kit::MainWindow> menu_{mainWindow_};
    typename Kit::TrayControl tray_;
    MessageBoxesControl boxes_;
    typename Kit::LanguageChooserControl chooser_;
    TracedLanguageChooser tracedChooser_{chooser_, trace_};
    typename Kit::EventPumpControl events_;
    typename Kit::ShellControl shell_;
    typename Kit::MessageWindowControl messageWindow_;
};

} // namespace updater
