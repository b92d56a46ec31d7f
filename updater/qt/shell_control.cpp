#include "shell_control.h"

#include "text.h"

#include <QProcess>

namespace updater::qtui {

void ShellControl::openWebPage(const std::string& url)
{
    QProcess::startDetached(QStringLiteral("xdg-open"), {toQString(url)});
}

} // namespace updater::qtui
