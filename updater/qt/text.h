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

// A text for one line of a log, written as the form writes its own: CR LF and LF as the two
// characters \n, a lone CR as \r.
inline std::string onOneLine(const std::string& text)
{
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            line += "\\n";
            ++i;
        } else if (text[i] == '\n') {
            line += "\\n";
        } else if (text[i] == '\r') {
            line += "\\r";
        } else {
            line += text[i];
        }
    }
    return line;
}

} // namespace updater::qtui
