#pragma once

// The main window's logic: its events, its public methods and the seam the update steps use.
// It reaches its controls only through the interfaces of controls.h.

#include "controls.h"
#include "run_surface.h"

#include <cstdint>
#include <functional>
#include <string>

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
    // One line per event for --verbose ("status: ...", "progress: N", "journal: ...",
    // "journal cleared", "tray: waiting" or "tray: updating"); empty when not wanted.
    std::function<void(const std::string& line)> trace;
    // The millisecond tick counter the waits measure with; empty: the system's.
    std::function<std::uint32_t()> ticks;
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
    void mnuMainLanguage_Click();
    void mnuMainExit_Click();
    void tmrGo_Timer();
    void tmrDots_Timer();
    void tmrSysTrayAnim_Timer();

    // Public methods.
    void SysTrayWait();
    void SysTrayUpdating();
    void btnDeviceEraser_Click();
    void btnProgram_Click();

    // The journal and the status, every change of them traced.
    void SetStatus(const std::string& text);
    void SetProgress(float value);
    void Journal(const std::string& text);
    void ClearJournal();
    FrmMainControls& controls() { return controls_; }

    // The seam of the update steps.
    void setStatus(const std::string& text) override { SetStatus(text); }
    void setProgress(float value) override { SetProgress(value); }
    float progress() const override;
    void pump() override;
    void waitMilliseconds(std::uint32_t ms) override;
    void showMessage(const MessageBoxRequest& box) override;
    [[noreturn]] void endProgram(int exitCode) override;

private:
    FrmMainControls controls_;
    std::int16_t blnAnimToggle_ = 0;
    ui::NotifyIconData nidTray_;
    std::string strReplyText_ = std::string(30, '\0');
};

FrmMain& frmMain();

// The unload modes of QueryUnload.
constexpr std::int16_t vbFormControlMenu = 0; // the close box or the system menu
constexpr std::int16_t vbFormCode = 1;        // the program itself

} // namespace updater
