#pragma once

// The main window's logic: its events, its public methods and the seam the update steps use.
// It reaches its controls only through the interfaces of controls.h.

#include "controls.h"
#include "run_surface.h"
#include "updater_error.h"

#include "platform/inhibit.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace updater {

struct FrmMainControls {
    ui::Window& window;
    ui::Label& lblStatus;
    ui::ProgressBar& prgb1;
    ui::ListBox& LogList;
    ui::Label& lblDots;
    ui::Timer& tmrGo;
    ui::Timer& tmrDots;
    ui::Timer& tmrSysTrayAnim;
    ui::Menu& mnuMain;
    ui::TrayIcon& tray;
    ui::MessageBoxes& boxes;
    ui::EventPump& events;
    ui::Shell& shell;
    ui::MessageWindow& messageWindow;
    // One line per event for --verbose ("status: ...", "progress: N", "journal: ...",
    // "journal cleared", "tray: waiting" or "tray: updating", "notify: ...", "message window: ...");
    // empty when not wanted.
    std::function<void(const std::string& line)> trace;
    // The millisecond tick counter the waits measure with; empty: the system's.
    std::function<std::uint32_t()> ticks;
    // The local time of day as the tray tip shows it ("14:02"); empty: the system's.
    std::function<std::string()> clock;
};

class FrmMain final : public RunSurface {
public:
    // The one main window; the other modules reach it through frmMain().
    explicit FrmMain(FrmMainControls controls);
    ~FrmMain() override;
    FrmMain(const FrmMain&) = delete;
    FrmMain& operator=(const FrmMain&) = delete;

    // Events.
    void Form_Load();
    void Form_QueryUnload(std::int16_t& cancel, std::int16_t unloadMode);
    void Form_Unload();
    void Form_Resize();
    // x and y in twips, the form's scale unit; the tray's callback carries its mouse message in x.
    void Form_MouseMove(std::int16_t button, std::int16_t shift, float x, float y);
    void mnuMainTroubleshooting_Click();
    void mnuMainShowLog_Click();
    void mnuMainLanguage_Click();
    void mnuMainExit_Click();
    void tmrGo_Timer();
    void tmrDots_Timer();
    void tmrSysTrayAnim_Timer();

    // Public methods.
    void SysTrayWait();
    void SysTrayUpdating();
    // Tells the owner what the window says, though it may be out of sight: a notification from
    // the tray icon, or the window itself where no tray host shows one.
    void Notify(const std::string& text);
    // A notice, from any thread: the form tells it at its next tick.
    void QueueNotice(const std::string& sentence);
    // The user started the program again while this copy runs: the window comes up.
    void ShowOnSecondStart();
    void btnDeviceEraser_Click();
    void btnProgram_Click();

    // The journal and the status, every change of them traced: each status text and journal
    // entry, and the progress whenever the whole number it shows changes.
    void SetStatus(const std::string& text);
    void SetProgress(float value);
    void Journal(const std::string& text);
    void ClearJournal();
    FrmMainControls& controls() { return controls_; }
    // A failure no procedure handles: its number and description in a box, then the end.
    [[noreturn]] void EndWithUnhandledError(const UpdaterError& error);

    // The seam of the update steps.
    void setStatus(const std::string& text) override { SetStatus(text); }
    void setProgress(float value) override { SetProgress(value); }
    float progress() const override;
    void pump() override;
    void waitMilliseconds(std::uint32_t ms) override;
    void showMessage(const MessageBoxRequest& box) override;
    void showMessageWindow(const std::string& text) override;
    void notify(const std::string& text) override { Notify(text); }
    [[noreturn]] void endProgram(int exitCode) override;
    // What endProgram calls; by default it flushes the standard streams and ends the process
    // at once. Tests put in one that throws. Should it return, the process ends all the same.
    void SetEndProgramHandler(std::function<void(int exitCode)> handler);

    // From the erase request to the last block the unit holds nothing whole. An end asked for
    // then (Exit, a termination signal) is held, and carried out as soon as the span is over.
    void BeginProgramming();
    void EndProgramming();
    // Leaves the span without carrying out a held end.
    void LeaveProgramming();
    // True when the end is held for the programming; the caller then leaves it to the span.
    bool HoldEndWhileProgramming();
    bool Programming() const { return programming_; }
    // Within an update run or its pause, where the steps on the stack cannot be unwound.
    bool RunUnderway() const { return runUnderway_; }

private:
    void WatchTick();
    void SendCodeSize();
    void SendProgramRequest();
    void SendCodeData();
    void SetCaptions();
    // A state change as the toolkit reports it: the Resize rule follows.
    void ChangeWindowState(ui::WindowState state);
    // Out of sight: hidden to the notification area, or minimised where there is none.
    void HideWindow();
    // Shown, in its normal state, with the focus.
    void ShowWindowNow();
    void FillTrayRecord(std::uint32_t icon, const std::string& tip);
    void TellQueuedNotices();
    // Ends the run: its result in the window, in a notification and in the tray tip.
    void ShowResult(bool succeeded);
    std::string ClockText() const;
    std::uint32_t Ticks() const;
    void Trace(const std::string& line) const;

    FrmMainControls controls_;
    std::int16_t blnAnimToggle_ = 0;
    ui::NotifyIconData nidTray_;
    // The tray tip while waiting: the last run's result until the next unit arrives.
    std::string lastResultTip_;
    std::mutex noticesMutex_;
    std::vector<std::string> queuedNotices_;
    std::string strReplyText_ = std::string(30, '\0');
    std::function<void(int)> endProgramHandler_;
    bool runUnderway_ = false;
    // The Load event ran to its end: the window has its texts and waits for a unit.
    bool loadFinished_ = false;
    bool programming_ = false;
    // The owner or the session asked for the end: the window is not shown again.
    bool endHeld_ = false;
    // Held for the programming: a suspend or a shutdown then would leave the unit empty.
    platform::SystemSleepBlock sleepBlock_;
};

// Holds the end for the programming while it lives; finish() carries out a held end, which a
// destructor must not do.
class ProgrammingSpan {
public:
    explicit ProgrammingSpan(FrmMain& form) : form_(form) { form_.BeginProgramming(); }
    ~ProgrammingSpan();
    ProgrammingSpan(const ProgrammingSpan&) = delete;
    ProgrammingSpan& operator=(const ProgrammingSpan&) = delete;
    void finish();

private:
    FrmMain& form_;
    bool finished_ = false;
};

FrmMain& frmMain();
// The main window while it exists; null before and after.
FrmMain* FindFrmMain();

// The unload modes of QueryUnload.
constexpr std::int16_t vbFormControlMenu = 0; // the close box or the system menu
constexpr std::int16_t vbFormCode = 1;        // the program itself

} // namespace updater
