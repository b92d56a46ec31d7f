// The settings file as a person sees it: what each line means, what the store writes, and
// that a damaged file costs no value that could still be read.

#include "platform/settings_store.h"

#include "settings_file_fixture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace platform;
using namespace std::string_literals;

namespace {

constexpr const char* kHalvoran = "Software\\Brelloway Ltd\\Halvoran";
const std::string kHalvoranSection = "[HKEY_LOCAL_MACHINE\\Software\\Brelloway Ltd\\Halvoran]\n";

// Gives a view, not a copy, so the text must outlive its use; a temporary argument lasts until the
// end of the full expression. Literals with NULs need the s suffix: "\1\0\0\0"s gives four bytes,
// while the plain literal would stop at the first NUL and give one.
std::span<const std::uint8_t> bytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The data is the raw bytes, so text includes its closing NUL where it has one. The comparison
// covers both type and data.
struct Stored {
    std::uint32_t type = kRegNone;
    std::string data;
    friend bool operator==(const Stored&, const Stored&) = default;
};

// Asks for the size first and then reads into a buffer of exactly that size. A missing key, a
// missing value and a failed read all give nullopt; a value of no bytes gives a Stored with empty
// data, so the two can be told apart.
std::optional<Stored> stored(SettingsKey root, std::string_view path, std::string_view name)
{
    const ScopedSettingsKey key(openSettingsKey(root, path));
    const auto info = key ? querySettingsValue(key.get(), name) : std::nullopt;
    if (!info) {
        return std::nullopt;
    }
    std::string data(info->size, '\0');
    if (!readSettingsValue(key.get(), name, {reinterpret_cast<std::uint8_t*>(data.data()), data.size()})) {
        return std::nullopt;
    }
    return Stored{info->type, data};
}

// Makes the store write the file again, keeping what it holds.
void rewrite()
{
    // The value goes under the current user's root, away from the values under test, so it shows
    // up as one extra section at the end. Calling this again sets the same value and adds no
    // second line. A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(writeSettingsValue(kHkeyCurrentUser, "rewritten", kRegDword, bytes("\0\0\0\0"s)));
}

using SettingsFile = SettingsFileTest;

TEST_F(SettingsFile, ReadsEachFormOfValueAndWritesItBackPlainly)
{
    const struct {
        const char* why;
        std::string line;
        std::string name;
        // A type without a name here, such as 11 from hex(b), has to survive with its number and
        // bytes unchanged.
        std::uint32_t type;
        std::string data;
        std::string writtenBack; // empty: the line itself
    } cases[] = {
        {"text", R"("v"="plain text")", "v", kRegSz, "plain text\0"s, ""},
        {"escapes", R"("v"="back\\slash \"quoted\" \n")", "v", kRegSz, "back\\slash \"quoted\" \\n\0"s,
         R"("v"="back\\slash \"quoted\" \\n")"},
        {"Windows-1252 in the file, as regedit writes it", "\"v\"=\"caf\xe9 \x80 \x81\"", "v", kRegSz,
         "caf\xe9 \x80 \x81\0"s, ""},
        {"what would be UTF-8 is Windows-1252 too", "\"v\"=\"Caf\xc3\xa9\"", "v", kRegSz, "Caf\xc3\xa9\0"s, ""},
        {"escaped quote in a name", R"("a \"b\""="x")", "a \"b\"", kRegSz, "x\0"s, ""},
        {"number", R"("v"=dword:0001d4c0)", "v", kRegDword, "\xc0\xd4\x01\x00"s, ""},
        {"spaces, any case, short number", R"( "V" = DWORD:FFFF )", "v", kRegDword, "\xff\xff\0\0"s,
         R"("V"=dword:0000ffff)"},
        {"expandable text", R"("v"=hex(2):25,54,45,4d,50,25,00)", "v", kRegExpandSz, "%TEMP%\0"s, ""},
        {"binary", R"("v"=hex:de,ad,be,ef)", "v", kRegBinary, "\xde\xad\xbe\xef"s, ""},
        {"no bytes", R"("v"=hex:)", "v", kRegBinary, "", ""},
        {"foreign type", R"("v"=hex(b):01,02)", "v", 11, "\1\2"s, ""},
        {"text with a NUL inside stays hex", R"("v"=hex(1):61,00,62,00)", "v", kRegSz, "a\0b\0"s, ""},
        {"text without its NUL stays hex", R"("v"=hex(1):61,62)", "v", kRegSz, "ab", ""},
        {"plain text given as hex", R"("v"=hex(1):61,62,00)", "v", kRegSz, "ab\0"s, R"("v"="ab")"},
        {"number given as hex", R"("v"=hex(4):01,00,00,00)", "v", kRegDword, "\1\0\0\0"s, R"("v"=dword:00000001)"},
        {"wrapped hex", "\"v\"=hex:01,02,\\\n  03", "v", kRegBinary, "\1\2\3"s, R"("v"=hex:01,02,03)"},
        {"default value", R"(@="default")", "", kRegSz, "default\0"s, ""},
        {"comment after text", R"("v"="x"   ; one line's note)", "v", kRegSz, "x\0"s, R"("v"="x" ; one line's note)"},
        {"comment without a space", R"("v"=dword:00000002;two)", "v", kRegDword, "\2\0\0\0"s,
         R"("v"=dword:00000002 ;two)"},
        {"comment after hex", R"("v"=hex:01,02 ; "quoted" \)", "v", kRegBinary, "\1\2"s, ""},
        {"comment after wrapped hex", "\"v\"=hex:01,02,\\\n  03 ; end", "v", kRegBinary, "\1\2\3"s,
         R"("v"=hex:01,02,03 ; end)"},
        {"comment after the default value", R"(@="x" ;)", "", kRegSz, "x\0"s, ""},
        {"a semicolon inside text is text", R"("v;"="a ; b")", "v;", kRegSz, "a ; b\0"s, ""},
        {"empty name is the default value", R"(""="default")", "", kRegSz, "default\0"s, R"(@="default")"},
    };
    for (const auto& row : cases) {
        writeStore("REGEDIT4\n\n" + kHalvoranSection + row.line + "\n");
        EXPECT_EQ(stored(kHkeyLocalMachine, kHalvoran, row.name), (Stored{row.type, row.data})) << row.why;
        rewrite();
        const std::string expected = row.writtenBack.empty() ? row.line : row.writtenBack;
        // Comparing the whole file also catches a changed header, a lost blank line or a comment
        // that moved away from its value.
        EXPECT_EQ(storeText(),
                  "REGEDIT4\n\n" + kHalvoranSection + expected +
                      "\n\n[HKEY_CURRENT_USER]\n\"rewritten\"=dword:00000000\n")
            << row.why;
        // The rewritten line may differ from the original, so this second read shows that both
        // mean the same.
        EXPECT_EQ(stored(kHkeyLocalMachine, kHalvoran, row.name), (Stored{row.type, row.data}))
            << row.why << ", read again";
    }
}

// Values are expected in the order they were set, not sorted, and the unnamed one appears as @.
TEST_F(SettingsFile, IsARegedit4FileThatReadsBackAsWritten)
{
    const ScopedSettingsKey key(createSettingsKey(kHkeyLocalMachine, kHalvoran));
    // Forty bytes are more than one line takes, so the value is expected to break after a comma
    // and a backslash and to go on after two spaces.
    const std::string blob(40, '\x5a');
    writeSettingsValue(key.get(), "FirstRun", kRegDword, bytes("\1\0\0\0"s));
    // The literal is split because a hex escape takes in all the hex digits that follow: the a of
    // "ais" would become part of \xe7.
    writeSettingsValue(key.get(), "Language", kRegSz,
                       bytes("Fran\xe7"
                             "ais\0"s));
    writeSettingsValue(key.get(), "Temp", kRegExpandSz, bytes("%TEMP%\0"s));
    writeSettingsValue(key.get(), "Blob", kRegBinary, bytes(blob));
    writeSettingsValue(key.get(), "", kRegSz, bytes("C:\\Temp\\\0"s));

    EXPECT_EQ(storeText(),
              "REGEDIT4\n\n" + kHalvoranSection +
                  "\"FirstRun\"=dword:00000001\n"
                  "\"Language\"=\"Fran\xe7"
                  "ais\"\n"
                  "\"Temp\"=hex(2):25,54,45,4d,50,25,00\n"
                  "\"Blob\"=hex:5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,\\\n"
                  "  5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a\n"
                  "@=\"C:\\\\Temp\\\\\"\n");

    EXPECT_EQ(stored(kHkeyLocalMachine, kHalvoran, "Blob"), (Stored{kRegBinary, blob}));
    EXPECT_EQ(stored(kHkeyLocalMachine, kHalvoran, "Temp"), (Stored{kRegExpandSz, "%TEMP%\0"s}));
    EXPECT_EQ(stored(kHkeyLocalMachine, kHalvoran, ""), (Stored{kRegSz, "C:\\Temp\\\0"s}));
}

// Callers see Windows-1252 whatever the file is in. A byte-order mark or the version 5 header
// makes the file UTF-8, but only if the whole of it is valid; a single bad sequence has it all
// read as Windows-1252.
TEST_F(SettingsFile, IsUtf8OnlyWhereItSaysSoAndIsValid)
{
    const std::string bom = "\xef\xbb\xbf";
    const std::string version5 = "Windows Registry Editor Version 5.00\n";
    const std::string utf8Written = bom + version5;
    // In UTF-8 the name is Café and the value is the euro sign, a space and U+0081. In
    // Windows-1252 these become \x80, a space and \x81, which is what the rows expect to read.
    const std::string body = "\n" + kHalvoranSection + "\"Caf\xc3\xa9\"=\"\xe2\x82\xac \xc2\x81\"\n";
    const struct {
        const char* why;
        std::string text;
        std::optional<Stored> stored; // of the value "Café"
        std::string writtenStart;     // what the rewritten file begins with
    } cases[] = {
        {"a byte-order mark", bom + "REGEDIT4\n" + body, Stored{kRegSz, "\x80 \x81\0"s}, utf8Written},
        {"the version 5 header", version5 + body, Stored{kRegSz, "\x80 \x81\0"s}, utf8Written},
        {"both", bom + version5 + body, Stored{kRegSz, "\x80 \x81\0"s}, utf8Written},
        {"neither", "REGEDIT4\n" + body, std::nullopt, "REGEDIT4\n"},
        {"the version 5 header, not valid UTF-8", version5 + body + "\"x\"=\"caf\xe9\"\n", std::nullopt, "REGEDIT4\n"},
        {"a byte-order mark, not valid UTF-8", bom + "REGEDIT4\n" + body + "\"x\"=\"\xc3\"\n", std::nullopt,
         "REGEDIT4\n"},
    };
    for (const auto& row : cases) {
        writeStore(row.text);
        // The name is asked for in Windows-1252. Where the file is not taken as UTF-8, the two
        // bytes c3 a9 stay two characters, so this name is not found and the longer one below is.
        EXPECT_EQ(stored(kHkeyLocalMachine, kHalvoran, "Caf\xe9"), row.stored) << row.why;
        rewrite();
        const std::string written = storeText();
        // Either mark alone is enough on reading, yet a UTF-8 file is written with both. A file
        // that failed the UTF-8 check comes back under the REGEDIT4 header without the mark.
        EXPECT_TRUE(written.starts_with(row.writtenStart + "\n" + kHalvoranSection)) << row.why << ":\n" << written;
        if (row.stored) {
            // Skips the leading line break and the section header in body, which leaves just the
            // value's line.
            EXPECT_NE(written.find(body.substr(kHalvoranSection.size() + 1)), std::string::npos)
                << row.why << ": the value in UTF-8, as it was:\n"
                << written;
        } else {
            EXPECT_TRUE(stored(kHkeyLocalMachine, kHalvoran, "Caf\xc3\xa9")) << row.why << ", as Windows-1252";
            const std::string added = "\n[HKEY_CURRENT_USER]\n\"rewritten\"=dword:00000000\n";
            // The first line may have changed, so the comparison starts at its line end; from
            // there on only the added section may differ.
            EXPECT_EQ(written.substr(written.find('\n')), row.text.substr(row.text.find('\n')) + added)
                << row.why << ": every byte as it was";
        }
    }

    // A text the callers' code page cannot hold is never read with losses, nor written back so.
    const std::string outside = "\"Name\"=\"\xc5\x81\xc3\xb3"
                                "d\xc5\xba\"\n"
                                "\"\xe6\x97\xa5\"=dword:00000001\n"
                                "[HKEY_LOCAL_MACHINE\\Software\\\xe6\x97\xa5]\n"
                                "\"Under\"=dword:00000002\n";
    writeStore(bom + "REGEDIT4\n" + body + outside);
    // The text contains letters Windows-1252 lacks, so the value is reported as absent instead of
    // with substitutes in it.
    EXPECT_EQ(stored(kHkeyLocalMachine, kHalvoran, "Name"), std::nullopt);
    // A lossy conversion would commonly turn the unmappable name into a question mark; neither a
    // value nor a key may turn up under that name.
    EXPECT_EQ(stored(kHkeyLocalMachine, kHalvoran, "?"), std::nullopt);
    EXPECT_FALSE(ScopedSettingsKey(openSettingsKey(kHkeyLocalMachine, "Software\\?")));
    // Setting another value forces the file to be written while it holds text that callers cannot
    // be given. The new name and text arrive as Windows-1252 and are expected in the UTF-8 file as
    // two-byte sequences, \xc9 as c3 89 and \xe9 as c3 a9.
    ASSERT_TRUE(writeSettingsValue(kHkeyLocalMachine, "\xc9t\xe9", kRegSz, bytes("\xe9t\xe9\0"s)));
    const std::string written = storeText();
    for (const char* line : {"\"Name\"=\"\xc5\x81\xc3\xb3"
                             "d\xc5\xba\"\n",
                             "\"\xe6\x97\xa5\"=dword:00000001\n",
                             "[HKEY_LOCAL_MACHINE\\Software\\\xe6\x97\xa5]\n\"Under\"=dword:00000002\n",
                             "\"\xc3\x89t\xc3\xa9\"=\"\xc3\xa9t\xc3\xa9\"\n"}) {
        EXPECT_NE(written.find(line), std::string::npos) << "kept as it was: " << line << "\nin:\n" << written;
    }
    EXPECT_EQ(stored(kHkeyLocalMachine, kHalvoran, "Caf\xe9"), (Stored{kRegSz, "\x80 \x81\0"s}));
}

TEST_F(SettingsFile, ADamagedFileLosesNoValueThatCouldBeRead)
{
    // The length is given because the first byte is a NUL, at which a plain literal would end: 3
    // bytes, 6 for the word and its spaces, and 2 more make 11.
    const std::string junk("\x00\xff\xfe junk \x01\x02", 11);
    // These lines give no value but must still be in the file after a write. The line "Cut" is not
    // among them, since its bytes can be read.
    const std::vector<std::string> unreadable = {
        "garbage before any section",
        "; a comment someone wrote",
        "\"Broken\"=dword:xyz",
        "\"NoClosingQuote\"=\"text",
        "\"DoubleComma\"=hex:01,,02",
        junk,
        "[HKEY_LOCAL_MACHINE\\Software\\Brelloway Ltd\\Hal",
        "\"Orphan\"=\"under a header that does not read\"",
        "\"Trail",
        "[HKEY_NOWHERE\\Software]",
        "\"AlsoOrphan\"=dword:1",
    };
    const std::string damaged = "REGEDIT4\n"
                                "garbage before any section\n"
                                "\n" +
        kHalvoranSection +
        "\"Language\"=dword:00000001\n"
        "; a comment someone wrote\n"
        "\"Broken\"=dword:xyz\n"
        "\"NoClosingQuote\"=\"text\n"
        "\"FileSize\"=dword:0001d4c0\n" +
        junk +
        "\n"
        "\"Cut\"=hex:01,0\n"
        "\"DoubleComma\"=hex:01,,02\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Brelloway Ltd\\Hal\n"
        "\"Orphan\"=\"under a header that does not read\"\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n"
        "\"Name\"=\"kept\"\r\n"
        "\"Trail\n"
        "[HKEY_NOWHERE\\Software]\n"
        "\"AlsoOrphan\"=dword:1"; // cut off: no line end
    writeStore(damaged);

    // Runs once on the damaged file and once after a write, so saving may neither lose a readable
    // value nor bring an unreadable one to life.
    const auto readable = [&] {
        EXPECT_EQ(stored(kHkeyLocalMachine, kHalvoran, "Language"), (Stored{kRegDword, "\1\0\0\0"s}));
        EXPECT_EQ(stored(kHkeyLocalMachine, kHalvoran, "FileSize"), (Stored{kRegDword, "\xc0\xd4\x01\x00"s}));
        // In hex:01,0 the last byte has only one digit and counts as 0, which gives the bytes 01
        // 00. An empty place between commas, as in 01,,02, makes the line unreadable instead.
        EXPECT_EQ(stored(kHkeyLocalMachine, kHalvoran, "Cut"), (Stored{kRegBinary, "\1\0"s}))
            << "whole as far as it goes";
        EXPECT_EQ(stored(kHkeyLocalMachine, "Software\\Other", "Name"), (Stored{kRegSz, "kept\0"s}));
        EXPECT_FALSE(stored(kHkeyLocalMachine, kHalvoran, "Broken"));
        // A header that does not read still ends the section before it. Otherwise the values below
        // it would land in the previous key, and a later write would make that permanent.
        EXPECT_FALSE(stored(kHkeyLocalMachine, kHalvoran, "Orphan")) << "never filed under another key";
        EXPECT_FALSE(stored(kHkeyLocalMachine, "Software\\Other", "AlsoOrphan"));
    };
    readable();

    // This write makes the store put out the whole file, including the lines it could not read.
    ASSERT_TRUE(writeSettingsValue(kHkeyLocalMachine, "New", kRegSz, bytes("\0"s)));
    readable();
    const std::string written = storeText();
    for (const std::string& line : unreadable) {
        // The line end is part of the search. Without it the cut header ending in \Hal would be
        // found inside the whole header that begins the same way. The last line had no line end in
        // the damaged file and has to gain one, or the next text would run on from it.
        EXPECT_NE(written.find(line + "\n"), std::string::npos) << "kept as it was: " << line;
    }
}

TEST_F(SettingsFile, LinesEditedByHandReadAsMeantOrNotAtAll)
{
    const std::string commented = "[HKEY_LOCAL_MACHINE\\Software\\Brelloway Ltd\\Halvoran] ; note\n";
    const struct {
        const char* why;
        std::string text;             // after the version line
        // nullopt here would mean that the line must not be read as a value.
        std::optional<Stored> stored; // of the value "a"
    } cases[] = {
        {"a comment after a header", commented + "\"a\"=\"x\"\n", Stored{kRegSz, "x\0"s}},
    };
    for (const auto& row : cases) {
        writeStore("REGEDIT4\n\n" + row.text);
        EXPECT_EQ(stored(kHkeyLocalMachine, kHalvoran, "a"), row.stored) << row.why;
        rewrite();
        // The comment after the header has to stay on the header's line, and the new section
        // follows after one blank line.
        EXPECT_EQ(storeText(), "REGEDIT4\n\n" + row.text + "\n[HKEY_CURRENT_USER]\n\"rewritten\"=dword:00000000\n")
            << row.why << ": every line as it was";
        EXPECT_EQ(stored(kHkeyLocalMachine, kHalvoran, "a"), row.stored) << row.why << ", read again";
    }
}

TEST_F(SettingsFile, RandomBytesNeverStopTheStore)
{
    // The fixed seed gives the same bytes on each run, so the round number in a failure is enough
    // to repeat it.
    std::mt19937 random(20090317);
    for (int round = 0; round < 20; ++round) {
        std::string junk(4096, '\0');
        for (char& c : junk) {
            // Mostly the characters the format is made of, so that the parser gets deep.
            static constexpr char kAlphabet[] = "[]\\\"@=:,()hexdwordHKEY_LOCAL_MACHINE0123456789abcdef\n\r ;";
            // About one character in four is an arbitrary byte, NUL included. The - 1 leaves out
            // the alphabet's own closing NUL.
            c = random() % 4 == 0 ? static_cast<char>(random()) : kAlphabet[random() % (sizeof kAlphabet - 1)];
        }
        writeStore(junk);
        // The result is ignored; the call only has to return, whatever the file holds.
        querySettingsValue(kHkeyLocalMachine, "x");
        ASSERT_TRUE(writeSettingsValue(kHkeyLocalMachine, "Survivor", kRegDword, bytes("\7\0\0\0"s))) << round;
        // Taken after the first write, because that write may already bring the junk into the
        // store's own form; from here on the size must be stable.
        const std::string once = storeText();
        // The empty path stands for the root itself, where the value was set.
        EXPECT_EQ(stored(kHkeyLocalMachine, "", "Survivor"), (Stored{kRegDword, "\7\0\0\0"s})) << round;
        // The first call adds the section and the second must add nothing, so a blank line gained
        // on each write would show in the size.
        rewrite();
        rewrite();
        const std::string added = "\n[HKEY_CURRENT_USER]\n\"rewritten\"=dword:00000000\n";
        EXPECT_EQ(storeText().size(), once.size() + added.size())
            << "a rewrite of what was written loses and adds nothing, round " << round;
    }
}

} // namespace
