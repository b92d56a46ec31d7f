// The notification-area icon and the two presentation states: waiting (icon only) and updating
// (window shown, icon blinking, dots growing).

#include "frmMain.h"

#include "program_state.h"
#include "text_catalogue.h"

#include <cmath>

namespace updater {

namespace {

constexpr std::uint32_t kTrayIconId = 1;
constexpr std::uint32_t kTrayFlags = 7;               // callback message, icon and tip are valid
constexpr std::uint32_t kTrayCallbackMessage = 0x200; // the icon's mouse input arrives as a mouse move
constexpr long kLeftDoubleClick = 0x203;
constexpr long kRightButtonUp = 0x205;
constexpr std::size_t kMostDots = 10;

} // namespace

void FrmMain::FillTrayRecord(std::uint32_t icon, const std::string& tip)
{
    nidTray_.size = 88;
    nidTray_.window = controls_.window.handle();
    nidTray_.id = kTrayIconId;
    nidTray_.flags = kTrayFlags;
    nidTray_.callbackMessage = kTrayCallbackMessage;
    nidTray_.icon = icon;
    nidTray_.tip = tip;
}

void FrmMain::SysTrayWait()
{
    SetStatus(Text(TextId::ConnectInstructions));
    SetProgress(0);
    blnUpdateOK = False;
    blnErrorShown = False;
    controls_.tmrSysTrayAnim.setEnabled(false);
    controls_.tmrDots.setEnabled(false);
    controls_.lblDots.setText("");
    FillTrayRecord(ui::kWaitingIcon, Text(TextId::TrayWaiting));
    // The add fails harmlessly while the icon exists and brings it back when the shell lost it.
    controls_.tray.notify(ui::NIM_ADD, nidTray_);
    controls_.tray.notify(ui::NIM_MODIFY, nidTray_);
    Trace("tray: waiting");
    ChangeWindowState(ui::WindowState::Minimised);
}

void FrmMain::SysTrayUpdating()
{
    FillTrayRecord(ui::kBusyIcon, Text(TextId::TrayUpdating));
    controls_.tray.notify(ui::NIM_MODIFY, nidTray_);
    Trace("tray: updating");
    ChangeWindowState(ui::WindowState::Normal);
    controls_.window.setVisible(true);
    controls_.window.setFocus();
    controls_.tmrSysTrayAnim.setEnabled(true);
    controls_.tmrDots.setEnabled(true);
}

void FrmMain::tmrSysTrayAnim_Timer()
{
    // The toggle is never reset, so a run starts on whichever icon the last one stopped at.
    std::uint32_t icon = ui::kWaitingIcon;
    if (blnAnimToggle_ != False) {
        blnAnimToggle_ = False;
        icon = ui::kBusyIcon;
    } else {
        blnAnimToggle_ = True;
    }
    FillTrayRecord(icon, Text(TextId::TrayAnimation));
    controls_.tray.notify(ui::NIM_MODIFY, nidTray_);
    // The owner asked for the end, which waits for the programming: the window stays away.
    if (endHeld_) {
        return;
    }
    // A double-click may have hidden the window; during a run it comes straight back.
    if (controls_.window.state() != ui::WindowState::Normal) {
        ChangeWindowState(ui::WindowState::Normal);
    }
    if (!controls_.window.visible()) {
        controls_.window.setVisible(true);
    }
}

void FrmMain::tmrDots_Timer()
{
    std::string dots = controls_.lblDots.text() + ".";
    if (dots.size() > kMostDots) {
        dots.clear();
    }
    controls_.lblDots.setText(dots);
}

void FrmMain::Form_MouseMove(std::int16_t, std::int16_t, float x, float)
{
    // The icon's callback carries its mouse message as the x coordinate, in pixels.
    const double twipsPerPixel = controls_.window.twipsPerPixelX();
    const long message = std::lround(twipsPerPixel > 0 ? x / twipsPerPixel : x);
    if (message == kLeftDoubleClick && !endHeld_) {
        ui::Window& window = controls_.window;
        if (window.visible()) {
            window.setVisible(false);
        } else {
            window.setVisible(true);
            ChangeWindowState(ui::WindowState::Normal);
            window.setFocus();
        }
    } else if (message == kRightButtonUp) {
        controls_.mnuMain.popup();
    }
}

} // namespace updater
