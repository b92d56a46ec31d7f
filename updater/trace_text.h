#pragma once

#include <string>

namespace updater {

// A text for one line of the event trace: CR LF and LF become the two characters \n, a lone
// CR becomes \r, any other control byte \xNN, so that every event stays on one line and no
// text (a path, an address from the environment) can move a terminal's cursor or colours.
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
        } else if (const auto code = static_cast<unsigned char>(text[i]); code < 0x20 || code == 0x7F) {
            constexpr const char* kDigits = "0123456789ABCDEF";
            line += "\\x";
            line += kDigits[code >> 4];
            line += kDigits[code & 0xF];
        } else {
            line += text[i];
        }
    }
    return line;
}

} // namespace updater
