#pragma once

#include <string>

namespace updater {

// A text for one line of the event trace: CR LF and LF become the two characters \n, a lone
// CR becomes \r, so that every event stays on one line.
inline std::string TraceLine(const std::string& text)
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

} // namespace updater
