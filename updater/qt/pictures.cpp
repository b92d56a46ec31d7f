#include "pictures.h"

#include <QString>

namespace updater::qtui {
namespace {

QString path(Picture picture)
{
    switch (picture) {
    case Picture::Banner: return QStringLiteral(":/pictures/banner.png");
    case Picture::WaitingIcon: return QStringLiteral(":/pictures/icon-waiting.png");
    case Picture::BusyIcon: return QStringLiteral(":/pictures/icon-busy.png");
    case Picture::FlagUnitedKingdom: return QStringLiteral(":/pictures/flag-uk.png");
    case Picture::FlagFrance: return QStringLiteral(":/pictures/flag-fr.png");
    case Picture::FlagNetherlands: return QStringLiteral(":/pictures/flag-nl.png");
    }
    return {};
}

} // namespace

QPixmap pixmap(Picture picture)
{
    return QPixmap(path(picture));
}

QIcon icon(Picture picture)
{
    return QIcon(path(picture));
}

} // namespace updater::qtui
