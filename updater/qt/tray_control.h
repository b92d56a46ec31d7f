#pragma once

// ui::TrayIcon over QSystemTrayIcon. It keeps the icon record as the shell would: one icon,
// added once, changed by modify, gone after delete. The icon's mouse input goes back as the
// shell sends it: the record's callback message to the record's window, the mouse message
// carried along.

#include "controls.h"

#include <QSystemTrayIcon>

#include <functional>

namespace updater::qtui {

// The shell's mouse messages for the icon.
constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;
constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
constexpr std::uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr std::uint32_t WM_RBUTTONUP = 0x0205;
constexpr std::uint32_t WM_MBUTTONUP = 0x0208;

// The record's flags.
constexpr std::uint32_t NIF_MESSAGE = 1;
constexpr std::uint32_t NIF_ICON = 2;
constexpr std::uint32_t NIF_TIP = 4;

// A notification's text as the host takes it. Where a StatusNotifierItem host is there, Qt hands
// it to the desktop's notification service, which reads markup in it: a server's message must
// not become a link or a picture there. Qt's own balloon on an XEmbed host shows it as it is.
QString notificationText(const std::string& utf8, bool readsMarkup);

class TrayControl final : public ui::TrayIcon {
public:
    // Called with the icon's record and the mouse message whenever the user acts on the icon.
    using Callback = std::function<void(const ui::NotifyIconData& record, std::uint32_t mouseMessage)>;

    // Headless there is no tray to ask the session bus about, unless `askHeadless` says so.
    explicit TrayControl(Callback callback, bool askHeadless = false);
    bool notify(std::uint32_t command, const ui::NotifyIconData& data) override;
    // Told once, as Qt tells which icon it makes.
    bool hostGivesDoubleClick() const override { return doubleClicks_; }

    bool present() const { return present_; }
    const ui::NotifyIconData& record() const { return record_; }
    QSystemTrayIcon& icon() { return icon_; }
    // How many notifications the icon has shown.
    int notifications() const { return notifications_; }

private:
    void apply(const ui::NotifyIconData& data);
    void activated(QSystemTrayIcon::ActivationReason reason);

    QSystemTrayIcon icon_;
    Callback callback_;
    bool doubleClicks_;
    ui::NotifyIconData record_;
    bool present_ = false;
    int notifications_ = 0;
};

} // namespace updater::qtui
