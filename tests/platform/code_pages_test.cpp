/*
 * Checks the conversions between UTF-8 and the code pages 1252 and 949, and the library's test for
 * valid UTF-8. Tables pair inputs with exact results, including the ? that replaces what cannot be
 * converted. Another test takes each byte value through page 1252 and back, against UTF-8 that it
 * encodes itself. The last one feeds random bytes to the conversions and checks only structure and
 * length, using a small validator of its own so that the library does not vouch for itself.
 */
#include "platform/code_pages.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace platform;
using namespace std::string_literals;

namespace {

// The library's two Korean texts; the bytes come from an independent CP949 table.
const std::string kOpenOnce = "Open버튼은 한번만 클릭합니다.";
const std::string kOpenOnceCp949 =
    "Open\xb9\xf6\xc6\xb0\xc0\xba \xc7\xd1\xb9\xf8\xb8\xb8 \xc5\xac\xb8\xaf\xc7\xd5\xb4\xcf\xb4\xd9.";
const std::string kAlreadyOpen = "Handle이 이미 열려 있습니다";
const std::string kAlreadyOpenCp949 =
    "Handle\xc0\xcc \xc0\xcc\xb9\xcc \xbf\xad\xb7\xc1 \xc0\xd6\xbd\xc0\xb4\xcf\xb4\xd9";

// Looks at structure only: a lead byte sets the length and continuation bytes must fill it. The
// value encoded is not examined, so C0 AF counts as a well-formed pair here, while the library's
// function must reject it.
bool isValidUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Each mask keeps the length bits and the zero bit that ends them: 0xE2 & 0xF0 is 0xE0, so
        // three bytes. A continuation byte such as 0x80 fits no pattern and gets 0.
        const std::size_t length = lead < 0x80 ? 1
            : (lead & 0xE0) == 0xC0            ? 2
            : (lead & 0xF0) == 0xE0            ? 3
            : (lead & 0xF8) == 0xF0            ? 4
                                               : 0;
        // Tested before the trailing bytes are read, which keeps text[i + k] in range. Refusing
        // length 0 also guarantees that the loop advances.
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

TEST(CodePages, KoreanTextsRoundTripThroughCp949)
{
    // One byte per ASCII character and two per Hangul syllable: 7 + 11 * 2 = 29 here, 9 + 9 * 2 =
    // 27 for the other text. A lost byte in the constants shows up here first.
    EXPECT_EQ(kOpenOnceCp949.size(), 29u);
    EXPECT_EQ(kAlreadyOpenCp949.size(), 27u);
    EXPECT_EQ(utf8ToCp949(kOpenOnce), kOpenOnceCp949);
    EXPECT_EQ(utf8ToCp949(kAlreadyOpen), kAlreadyOpenCp949);
    EXPECT_EQ(cp949ToUtf8(kOpenOnceCp949), kOpenOnce);
    EXPECT_EQ(cp949ToUtf8(kAlreadyOpenCp949), kAlreadyOpen);
}

TEST(CodePages, ConvertsAndReplacesWhatHasNoMapping)
{
    // Some literals below are split because a hex escape swallows every hex digit after it:
    // "\x81b" would be one escape, not a byte and a letter. Those with a zero byte need the s
    // suffix, or the string would end there.
    const struct {
        const char* why;
        std::string (*convert)(std::string_view);
        std::string input;
        std::string expected;
    } cases[] = {
        {"ASCII passes", windows1252ToUtf8, "Update 1.0.9", "Update 1.0.9"},
        {"Latin letters", windows1252ToUtf8, "caf\xe9 \xc4", "café Ä"},
        {"the 0x80 row is not Latin-1", windows1252ToUtf8, "\x80\x96\x9f", "€–Ÿ"},
        {"the five bytes the published table leaves out are C1 controls", windows1252ToUtf8,
         "a\x81"
         "b\x8d\x8f\x90\x9d",
         "a\u0081b\u008d\u008f\u0090\u009d"},
        {"a zero byte is data", windows1252ToUtf8, "a\0b"s, "a\0b"s},
        {"empty", windows1252ToUtf8, "", ""},
        {"to the ANSI page", utf8ToWindows1252, "café €", "caf\xe9 \x80"},
        {"C1 controls the page holds", utf8ToWindows1252, "12\u00810523 \u009d",
         "12\x81"
         "0523 \x9d"},
        {"C1 controls it does not hold", utf8ToWindows1252, "\u0080\u0082\u009f", "???"},
        {"one ? per unmappable character", utf8ToWindows1252, "a한b😀c", "a?b?c"},
        {"bytes that are not UTF-8", utf8ToWindows1252,
         "a\xff"
         "b\xc3",
         "a?b?"},
        {"a cut-off sequence is one character", utf8ToWindows1252, "a\xe2\x82", "a?"},
        {"a broken sequence keeps what follows", utf8ToWindows1252,
         "\xe2"
         "A",
         "?A"},
        {"CP949, not only EUC-KR", utf8ToCp949, "똠", "\x8c\x63"},
        {"CP949 has no é", utf8ToCp949, "é한", "?\xc7\xd1"},
        {"invalid UTF-8 to CP949", utf8ToCp949, "\xc0\x80x", "?x"},
        {"a lead byte without its trail", cp949ToUtf8, "\xc7\xd1\xc7", "한?"},
        {"bytes without a character in CP949", cp949ToUtf8,
         "\xff"
         "A",
         "?A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.convert(c.input), c.expected) << c.why;
    }
}

// Text from outside is taken as UTF-8 only when it is that: anything else is read in the ANSI
// page, so a form UTF-8 forbids must never pass.
TEST(CodePages, TellsValidUtf8)
{
    // The invalid rows are mostly well-formed in shape but wrong in value: C0 AF carries 0x2F,
    // which fits one byte, and ED A0 80 carries the surrogate U+D800.
    const struct {
        const char* why;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"empty", "", true},
        {"ASCII, a zero byte too", "Serial\0 unknown"s, true},
        {"two, three and four bytes", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
        {"the last character there is", "\xf4\x8f\xbf\xbf", true},
        {"a Windows-1252 letter", "caf\xe9", false},
        {"a continuation byte alone", "\x80", false},
        {"an overlong slash", "\xc0\xaf", false},
        {"an overlong of three bytes", "\xe0\x80\xaf", false},
        {"an overlong of four bytes", "\xf0\x80\x80\xaf", false},
        {"a surrogate", "\xed\xa0\x80", false},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", false},
        {"a lead byte UTF-8 no longer has", "\xf8\x88\x80\x80\x80", false},
        {"cut short at the end", "caf\xc3", false},
        {"cut short before a letter",
         "\xe2\x82"
         "A",
         false},
        {"a continuation byte too many", "\xc3\xa9\xa9", false},
    };
    for (const auto& c : cases) {
        // The qualifier matters: without it the call would reach the helper above, which accepts
        // overlong forms and surrogates.
        EXPECT_EQ(platform::isValidUtf8(c.bytes), c.valid) << c.why;
    }
}

// A serial number's character is any byte: each one must come back from text unchanged, and
// its text must be the character the system's table gives it.
TEST(CodePages, EveryByteOfTheAnsiPageRoundTrips)
{
    // Above ASCII the page differs from Latin-1 only in the row 0x80 to 0x9F.
    const char16_t row80[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    for (int value = 0; value < 256; ++value) {
        const std::string byte(1, static_cast<char>(value));
        // The table applies only to 0x80 through 0x9F: byte 0x80 becomes U+20AC, while 0xE9 is its
        // own code point.
        const char16_t code = value >= 0x80 && value < 0xA0 ? row80[value - 0x80] : static_cast<char16_t>(value);
        std::string utf8;
        if (code < 0x80) {
            utf8 += static_cast<char>(code);
        } else if (code < 0x800) {
            // Two bytes carry 5 and 6 bits: 0xE9 gives C3 A9.
            utf8 += static_cast<char>(0xC0 | code >> 6);
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            // Three bytes carry 4, 6 and 6 bits: 0x20AC gives E2 82 AC. The shifts bind tighter
            // than & and |, so no further parentheses are needed.
            utf8 += static_cast<char>(0xE0 | code >> 12);
            utf8 += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        }
        EXPECT_EQ(windows1252ToUtf8(byte), utf8) << "byte " << value;
        EXPECT_EQ(utf8ToWindows1252(utf8), byte) << "byte " << value;
        // ASCII neighbours on both sides show that the byte neither swallows nor alters what
        // surrounds it.
        EXPECT_EQ(utf8ToWindows1252(windows1252ToUtf8("12" + byte + "0523")), "12" + byte + "0523") << "byte " << value;
    }
}

TEST(CodePages, ArbitraryBytesNeverBreakAConversion)
{
    // A fixed seed repeats the same inputs from run to run, so a failing round can be reproduced.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 2000; ++round) {
        // Lengths cycle from 0 to 16, so empty input and sequences cut off at the end both occur.
        std::string input(static_cast<std::size_t>(round % 17), '\0');
        for (char& c : input) {
            c = static_cast<char>(byte(random));
        }
        EXPECT_TRUE(isValidUtf8(windows1252ToUtf8(input)));
        EXPECT_TRUE(isValidUtf8(cp949ToUtf8(input)));
        // Nothing to check in these outputs but that they come back at all and stay bounded.
        EXPECT_LE(utf8ToWindows1252(input).size(), input.size());
        // Two bytes of CP949 stand for a character that takes at least two in UTF-8, and a ?
        // replaces at least one input byte, so the output cannot grow.
        EXPECT_LE(utf8ToCp949(input).size(), input.size());
    }
}

} // namespace
