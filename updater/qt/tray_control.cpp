/*
 * Acts as the shell's notification area on top of QSystemTrayIcon. notify() carries out add,
 * modify and delete and keeps the icon record through apply(); activated() turns Qt's reasons back
 * into mouse messages and passes them to the callback with that record. The constructor asks the
 * session bus once for a StatusNotifierItem host, and the answer settles both what is said about
 * double clicks and whether notification text is escaped.
 */
#include "tray_control.h"

#include "pictures.h"
#include "text.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>

namespace updater::qtui {

namespace {

// As Qt chooses its icon: the StatusNotifierItem one where a watcher on the session bus says a
// host is there, else the XEmbed one. A bus that is slow to answer gets a second, not the 25 s
// Qt would give it.
bool statusNotifierHost()
{
    constexpr int kAnswerWithinMs = 1000;
    const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    // The bus itself is asked first whether the watcher's name is owned, so no call goes to a
    // service that is not there. Each of the two calls has its own limit, so together they can
    // block for about two seconds.
    const QDBusMessage owner = bus.call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"))
            << watcherName,
        QDBus::Block, kAnswerWithinMs);
    // A reply without arguments gives an invalid QVariant here, which reads as false.
    if (owner.type() != QDBusMessage::ReplyMessage || owner.arguments().value(0).toBool() == false) {
        return false;
    }
    const QDBusMessage host = bus.call(
        QDBusMessage::createMethodCall(watcherName, QStringLiteral("/StatusNotifierWatcher"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"))
            << watcherName << QStringLiteral("IsStatusNotifierHostRegistered"),
        QDBus::Block, kAnswerWithinMs);
    // Properties.Get wraps its answer in a variant, so the bool has to be taken out of a
    // QDBusVariant. An error or a timeout counts as no host.
    return host.type() == QDBusMessage::ReplyMessage &&
        host.arguments().value(0).value<QDBusVariant>().variant().toBool();
}

} // namespace

QString notificationText(const std::string& utf8, bool readsMarkup)
{
    const QString text = withLineBreaks(utf8);
    return readsMarkup ? text.toHtmlEscaped() : text;
}

TrayControl::TrayControl(Callback callback, bool askHeadless)
    : callback_(std::move(callback)),
      doubleClicks_((!askHeadless && QGuiApplication::platformName() == QStringLiteral("offscreen")) ||
                    !statusNotifierHost())
{
    QObject::connect(&icon_, &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) { activated(reason); });
}

bool TrayControl::notify(std::uint32_t command, const ui::NotifyIconData& data)
{
    switch (command) {
    case ui::NIM_ADD:
        // A second add is refused and leaves the record and the icon as they are.
        if (present_) {
            return false;
        }
        present_ = true;
        // The record starts empty, so members that the new flags leave out do not keep values from
        // an icon deleted earlier. The picture is then set before show(), so that the icon appears
        // with it.
        record_ = ui::NotifyIconData{};
        apply(data);
        icon_.show();
        return true;
    case ui::NIM_MODIFY:
        if (!present_) {
            return false;
        }
        apply(data);
        return true;
    case ui::NIM_DELETE:
        if (!present_) {
            return false;
        }
        present_ = false;
        icon_.hide();
        return true;
    default: return false;
    }
}

// Only the members the flags name are taken, as the shell takes them.
void TrayControl::apply(const ui::NotifyIconData& data)
{
    record_.size = data.size;
    record_.window = data.window;
    record_.id = data.id;
    // The latest flags replace the earlier ones, and activated() tests them: a modify has to carry
    // NIF_MESSAGE too for the callbacks to go on.
    record_.flags = data.flags;
    if (data.flags & NIF_MESSAGE) {
        record_.callbackMessage = data.callbackMessage;
    }
    if (data.flags & NIF_ICON) {
        record_.icon = data.icon;
        // Any other icon value is recorded but leaves the picture as it was.
        if (data.icon == ui::kWaitingIcon) {
            icon_.setIcon(qtui::icon(Picture::WaitingIcon));
        } else if (data.icon == ui::kBusyIcon) {
            icon_.setIcon(qtui::icon(Picture::BusyIcon));
        }
    }
    if (data.flags & NIF_TIP) {
        record_.tip = data.tip;
        icon_.setToolTip(toQString(data.tip));
    }
    // Shown once and not kept: a later record without the flag shows nothing again.
    if (data.flags & ui::NIF_INFO) {
        // doubleClicks_ is false only where a StatusNotifierItem host was found, which is just
        // where the text is read as markup.
        icon_.showMessage(notificationText(data.infoTitle, !doubleClicks_), notificationText(data.info, !doubleClicks_),
                          QSystemTrayIcon::Information);
        ++notifications_;
    }
}

void TrayControl::activated(QSystemTrayIcon::ActivationReason reason)
{
    std::uint32_t message = 0;
    switch (reason) {
    // One activation gives one message, a button's release or the double click, with no
    // button-down message before it.
    case QSystemTrayIcon::DoubleClick: message = WM_LBUTTONDBLCLK; break;
    case QSystemTrayIcon::Context: message = WM_RBUTTONUP; break;
    case QSystemTrayIcon::Trigger: message = WM_LBUTTONUP; break;
    case QSystemTrayIcon::MiddleClick: message = WM_MBUTTONUP; break;
    case QSystemTrayIcon::Unknown: return;
    }
    // record_ keeps its last contents after a delete, so present_ is what stops late clicks from
    // reaching the callback.
    if (present_ && (record_.flags & NIF_MESSAGE) && callback_) {
        callback_(record_, message);
    }
}

} // namespace updater::qtui
