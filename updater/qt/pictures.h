#pragma once

// The program's own pictures, compiled in from assets/.

#include <QIcon>
#include <QPixmap>

namespace updater::qtui {

enum class Picture {
    Banner,
    WaitingIcon,
    BusyIcon
};

QPixmap pixmap(Picture picture);
QIcon icon(Picture picture);
// A language's flag, flag-<code>.png.
QIcon flagIcon(const char* code);

} // namespace updater::qtui
