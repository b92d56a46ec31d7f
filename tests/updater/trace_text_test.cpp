/*
 * Runs TraceLine over a table of texts and compares each result exactly: line breaks and control
 * bytes come out as written escapes, invisible Unicode controls byte by byte, and printable text
 * past ASCII unchanged.
 */
#include "trace_text.h"

#include <gtest/gtest.h>

namespace updater {
namespace {

TEST(TraceText, EveryEventStaysOnOneLineAndMovesNoTerminal)
{
    struct Case {
        const char* reason;
        std::string text;
        std::string line;
    };
    // CR LF gives one written \n, a lone CR gives \r. Some literals are split because a hex escape
    // takes in following hex digits: "\x9B31" would be read as one number.
    const Case cases[] = {
        {"a box's line break", "Update failed\r\nReconnect", "Update failed\\nReconnect"},
        {"a bare line feed", "a\nb", "a\\nb"},
        {"a lone carriage return", "a\rb", "a\\rb"},
        {"a terminal's escape from a path", "/home/\x1b[31mred", "/home/\\x1B[31mred"},
        {"a tab and a delete", "a\tb\x7f", "a\\x09b\\x7F"},
        {"text past ASCII stays", "Veuillez patienter… ü", "Veuillez patienter… ü"},
        {"a C1 control",
         "a\xC2\x9B"
         "31mb",
         "a\\xC2\\x9B31mb"},
        {"a line separator",
         "a\xE2\x80\xA8"
         "b",
         "a\\xE2\\x80\\xA8b"},
        {"a right-to-left override",
         "[\xE2\x80\xAE"
         "gnp.exe]",
         "[\\xE2\\x80\\xAEgnp.exe]"},
        {"an isolate",
         "\xE2\x81\xA8"
         "x",
         "\\xE2\\x81\\xA8x"},
        {"a cut sequence at the end", "a\xE2\x80", "a\xE2\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TraceLine(c.text), c.line) << c.reason;
    }
}

} // namespace
} // namespace updater
