/*
 * Hands addresses and files to xdg-open as detached processes, so the program does not wait for
 * the viewer to close.
 */
#include "shell_control.h"

#include "text.h"

#include <QProcess>
#include <QUrl>

namespace updater::qtui {

void ShellControl::openWebPage(const std::string& url)
{
    QProcess::startDetached(QStringLiteral("xdg-open"), {toQString(url)});
}

void ShellControl::openFile(const std::string& path)
{
    QProcess::startDetached(QStringLiteral("xdg-open"), {QUrl::fromLocalFile(toQString(path)).toString()});
}

} // namespace updater::qtui
