/*
 * Makes Qt pixmaps and icons from PNG files in the program's resources; fixed pictures get their
 * path from a switch, flags from their code.
 */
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

// The code "de" gives :/pictures/flag-de.png.
QIcon flagIcon(const char* code)
{
    return QIcon(QStringLiteral(":/pictures/flag-%1.png").arg(QString::fromLatin1(code)));
}

} // namespace updater::qtui
