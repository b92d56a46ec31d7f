#pragma once

// The program's own pictures, compiled in from assets/.

#include <QIcon>
#include <QPixmap>

namespace updater::qtui {

enum class Picture {
    Banner,
    WaitingIcon,
    BusyIcon,
    FlagUnitedKingdom,
    FlagFrance,
    FlagNetherlands
};

QPixmap pixmap(Picture picture);
QIcon icon(Picture picture);

} // namespace updater::qtui
