#pragma once

#include <string>

namespace updater {

// The length of the UTF-8 control character at `at`, 0 where there is none: C1 controls, the
// line and paragraph separators and the marks that turn the direction of what follows, with
// which a text can break a line or show itself reversed to whoever reads the log.
inline std::size_t Utf8ControlLength(const std::string& text, std::size_t at)
{
    const auto byte = [&text](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    if (byte(at) == 0xC2 && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9F) {
        return 2; // U+0080 to U+009F
    }
    if (byte(at) == 0xE2 && byte(at + 1) == 0x80) {
        const unsigned third = byte(at + 2);
        if (third == 0x8E || third == 0x8F || (third >= 0xA8 && third <= 0xAE)) {
            return 3; // U+200E, U+200F, U+2028 to U+202E
        }
    }
    if (byte(at) == 0xE2 && byte(at + 1) == 0x81 && byte(at + 2) >= 0xA6 && byte(at + 2) <= 0xA9) {
        return 3; // U+2066 to U+2069
    }
    return 0;
}

// A text for one line of the event trace: CR LF and LF become the two characters \n, a lone
// CR becomes \r, any other control byte \xNN and each byte of a control character of UTF-8
// too, so that every event stays on one line, reads in its order, and no text (a path, an
// address from the environment, a server's message) can move a terminal's cursor or colours.
inline std::string TraceLine(const std::string& text)
{
    const auto escape = [](std::string& line, unsigned char code) {
        constexpr const char* kDigits = "0123456789ABCDEF";
        line += "\\x";
        line += kDigits[code >> 4];
        line += kDigits[code & 0xF];
    };
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (const std::size_t length = Utf8ControlLength(text, i); length != 0) {
            for (std::size_t k = 0; k < length; ++k) {
                escape(line, static_cast<unsigned char>(text[i + k]));
            }
            i += length - 1;
            continue;
        }
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            line += "\\n";
            ++i;
        } else if (text[i] == '\n') {
            line += "\\n";
        } else if (text[i] == '\r') {
            line += "\\r";
        } else if (const auto code = static_cast<unsigned char>(text[i]); code < 0x20 || code == 0x7F) {
            escape(line, code);
        } else {
            line += text[i];
        }
    }
    return line;
}

} // namespace updater
