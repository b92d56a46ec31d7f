#pragma once

// The forms speak UTF-8 with CR LF line breaks; Qt speaks QString with LF.

#include <QString>

#include <string>

namespace updater::qtui {

inline QString toQString(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline std::string toUtf8(const QString& text)
{
    return text.toStdString();
}

// A text for a widget: CR LF becomes the line break Qt draws.
inline QString withLineBreaks(const std::string& utf8)
{
    return toQString(utf8).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

} // namespace updater::qtui
