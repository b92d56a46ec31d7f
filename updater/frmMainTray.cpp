// The notification-area icon and the two presentation states: waiting (icon only) and updating
// (window shown, icon blinking, dots growing).

#include "frmMain.h"

#include "WebDownload.h"
#include "program_state.h"
#include "text_catalogue.h"
#include "trace_text.h"

#include <array>
#include <cmath>
#include <ctime>

namespace updater {

namespace {

constexpr std::uint32_t kTrayIconId = 1;
constexpr std::uint32_t kTrayFlags = 7;               // callback message, icon and tip are valid
constexpr std::uint32_t kTrayCallbackMessage = 0x200; // the icon's mouse input arrives as a mouse move
constexpr long kLeftButtonUp = 0x202;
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
    FillTrayRecord(ui::kWaitingIcon, lastResultTip_.empty() ? Text(TextId::TrayWaiting) : lastResultTip_);
    // The add fails harmlessly while the icon exists and brings it back when the shell lost it.
    controls_.tray.notify(ui::NIM_ADD, nidTray_);
    controls_.tray.notify(ui::NIM_MODIFY, nidTray_);
    if (!lastResultTip_.empty()) {
        Trace("tray tip: " + TraceLine(lastResultTip_));
    }
    Trace("tray: waiting");
    ChangeWindowState(ui::WindowState::Minimised);
}

void FrmMain::SysTrayUpdating()
{
    // The last unit's message is about that unit: the next one's run replaces it.
    controls_.messageWindow.close();
    lastResultTip_.clear();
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
    TellQueuedNotices();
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

std::string FrmMain::ClockText() const
{
    if (controls_.clock) {
        return controls_.clock();
    }
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    std::array<char, 16> text{};
    if (local == nullptr || std::strftime(text.data(), text.size(), "%H:%M", local) == 0) {
        return {};
    }
    return text.data();
}

void FrmMain::ShowResult(bool succeeded)
{
    if (succeeded) {
        ShowUpdateSuccess();
    } else {
        ShowUpdateFailure();
    }
    Notify(controls_.lblStatus.text());
    lastResultTip_ = FillText(Text(succeeded ? TextId::TrayLastSuccess : TextId::TrayLastFailure), {ClockText()});
}

void FrmMain::Notify(const std::string& text)
{
    Trace("notify: " + TraceLine(text));
    bool shown = false;
    if (controls_.window.hasNotificationArea()) {
        // The icon's own record, so that the notification changes nothing else about it.
        ui::NotifyIconData record = nidTray_;
        record.flags |= ui::NIF_INFO;
        record.infoTitle = Text(TextId::WindowCaption);
        record.info = text;
        shown = controls_.tray.notify(ui::NIM_MODIFY, record);
    }
    // No tray host, or the icon is gone: only the window can tell it. Not once the owner asked
    // for the end, though.
    if (!shown && !endHeld_) {
        controls_.window.setVisible(true);
        ChangeWindowState(ui::WindowState::Normal);
        controls_.window.setFocus();
    }
}

void FrmMain::QueueNotice(const std::string& sentence)
{
    const std::lock_guard lock(noticesMutex_);
    queuedNotices_.push_back(sentence);
}

void FrmMain::TellQueuedNotices()
{
    std::vector<std::string> notices;
    {
        const std::lock_guard lock(noticesMutex_);
        notices.swap(queuedNotices_);
    }
    for (const std::string& sentence : notices) {
        Notify(sentence);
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

void FrmMain::ShowWindowNow()
{
    controls_.window.setVisible(true);
    ChangeWindowState(ui::WindowState::Normal);
    controls_.window.setFocus();
}

void FrmMain::ShowOnSecondStart()
{
    // The owner asked for the end, which waits for the programming: the window stays away. Before
    // the load is over the first-run chooser or a box is up, and the window would be empty.
    if (endHeld_ || !loadFinished_) {
        return;
    }
    ShowWindowNow();
    Trace("window: shown on a second start");
}

void FrmMain::Form_MouseMove(std::int16_t, std::int16_t, float x, float)
{
    // The icon's callback carries its mouse message as the x coordinate, in pixels.
    const double twipsPerPixel = controls_.window.twipsPerPixelX();
    const long message = std::lround(twipsPerPixel > 0 ? x / twipsPerPixel : x);
    // Where a double-click comes, its first click came before it: that one must do nothing.
    const bool doubleClicks = controls_.tray.hostGivesDoubleClick();
    if (message == kLeftDoubleClick && doubleClicks && !endHeld_) {
        if (controls_.window.visible()) {
            controls_.window.setVisible(false);
        } else {
            ShowWindowNow();
        }
    } else if (message == kLeftButtonUp && !doubleClicks && !endHeld_) {
        ShowWindowNow();
    } else if (message == kRightButtonUp) {
        controls_.mnuMain.popup();
    }
}

} // namespace updater
