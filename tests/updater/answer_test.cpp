/*
 * Follows a server's answer from the downloaded file to what the unit or the user gets.
 * CleanAnswerFile turns the download into tidy lines in the unit data file and removes the
 * download. From there the first line decides whether the answer is an error; ShowServerMessage
 * then shows the text, while ConvertToUnitData replaces the lines with binary records of 14 bytes.
 * The steps find their files through global names, which the fixture points at a folder of its
 * own, and cleaning has to come first because the later steps read its result. Length limits,
 * memory use and links put in a file's place are tested as well.
 */
#include "WebDownload.h"
#include "program_state.h"
#include "recording_surface.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

using namespace updater;
namespace fs = std::filesystem;

namespace {

// Gives each test an empty working folder and a recording surface, with small helpers to write the
// download and read the result.
class Answer : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("halvoran-answer-" + std::to_string(::getpid()));
        // The name depends on the process id alone, so tests in one process share it, and an
        // aborted earlier run may have left a folder of that name.
        fs::remove_all(folder);
        fs::create_directories(folder);
        // The folder's value ends with a slash, and the two file names below are given without any
        // folder.
        strTempFolder = folder.string() + "/";
        strDownloadFile = "temps.pp";
        strUnitDataFile = "tempsz.pp";
    }
    void TearDown() override { fs::remove_all(folder); }

    // The temporary stream is destroyed at the end of the statement, so the file is closed before
    // the code under test opens it. Binary mode keeps the line ends exactly as the case gives
    // them.
    void download(const std::string& answer) { std::ofstream(folder / "temps.pp", std::ios::binary) << answer; }
    // A missing file reads as an empty string, so tests that care about the difference ask exists
    // as well.
    std::string unitData() const
    {
        std::ifstream in(folder / "tempsz.pp", std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    bool exists(const char* name) const { return fs::exists(folder / name); }

    testsupport::RecordingSurface surface;
    fs::path folder;
};

TEST_F(Answer, CleaningDropsTabsEdgeSpacesAndEmptyLinesWhateverTheLineEnds)
{
    const std::pair<std::string, std::string> cases[] = {
        {"1,2,3\r\n4,5,6\r\n", "1,2,3\r\n4,5,6\r\n"},
        {"1,2,3\n4,5,6", "1,2,3\r\n4,5,6\r\n"},             // LF, and no end on the last line
        {"1,2,3\r4,5,6\r", "1,2,3\r\n4,5,6\r\n"},           // CR alone
        {"  \t \r\n\t\r\n1,2\r\n", "1,2\r\n"},              // lines of spaces and TABs go
        {"12\t3,4\r\n", "123,4\r\n"},                       // a TAB between numbers joins them
        {"  Serial  unknown  \r\n", "Serial  unknown\r\n"}, // inner spaces stay
        {"", ""},
        {"\r\n\n\r", ""},
    };
    for (const auto& [answer, cleaned] : cases) {
        SCOPED_TRACE(answer);
        download(answer);
        ASSERT_TRUE(CleanAnswerFile());
        EXPECT_EQ(unitData(), cleaned);
        EXPECT_FALSE(exists("temps.pp"));
    }
}

TEST_F(Answer, CleaningWithoutADownloadFails)
{
    // An older result is put in place first: a failed cleaning must remove it, or the old data
    // could be taken for the new answer.
    std::ofstream(folder / "tempsz.pp") << "stale";
    EXPECT_FALSE(CleanAnswerFile());
    EXPECT_FALSE(exists("tempsz.pp"));
}

TEST_F(Answer, TheFirstLineDecides)
{
    // A < counts anywhere in a line of two or more characters, while the words count in their
    // exact case and also in the middle of a line.
    const std::pair<const char*, bool> cases[] = {
        {"1,2,3,4,5,6,7,8,9,10,11,12,13", false},
        {"<html>", true},
        {"<", false}, // one character is never markup on its own
        {"a<", true},
        {"Serial 12A0523 unknown", true},
        {"No Error here", true},
        {"error in lower case", false},
        {"SERIAL", false}, // exact case
        {"", false},
    };
    for (const auto& [line, isError] : cases)
        EXPECT_EQ(IsErrorAnswer(line), isError) << line;
}

TEST_F(Answer, FirstLineOfTheUnitDataFile)
{
    EXPECT_EQ(FirstAnswerLine(), "") << "no file";
    // The blank line and the edge spaces are gone after cleaning, so the error becomes the first
    // line although the server did not send it first.
    download("\r\n  Error 17 \r\nmore\r\n");
    ASSERT_TRUE(CleanAnswerFile());
    EXPECT_EQ(FirstAnswerLine(), "Error 17");
    download("1,2\r\nError\r\n");
    ASSERT_TRUE(CleanAnswerFile());
    EXPECT_FALSE(IsErrorAnswer(FirstAnswerLine())) << "a later line does not count";
    // A markup page on one endless line is judged by its beginning, and never held whole.
    download("<html>" + std::string(1000000, 'x') + "\r\n");
    ASSERT_TRUE(CleanAnswerFile());
    const std::string first = FirstAnswerLine();
    // The line is cut at the limit and still begins with <html>, which is enough to judge it as
    // markup.
    EXPECT_EQ(first.size(), kLongestAnswerLine);
    EXPECT_TRUE(IsErrorAnswer(first));
}

// The lines "Line 000002" and so on, from `from` to `to`, each between two frames.
std::string numberedLines(int from, int to, const char* frame)
{
    // The frame stands before and after each line, so with CR LF two lines have an empty one
    // between them. As input those empty lines are dropped by the cleaning; as expected text they
    // match the label, which sets a blank line between message lines.
    std::string text;
    char line[32];
    for (int i = from; i <= to; ++i) {
        std::snprintf(line, sizeof line, "%sLine %06d%s", frame, i, frame);
        text += line;
    }
    return text;
}

// For characters of several bytes, where the string constructor that repeats one char cannot
// serve.
std::string repeated(const std::string& piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// A message of any length and code page is set in the label once, read in one code page, and
// cut to what a user reads.
TEST_F(Answer, AServersMessageIsShownOnceCutToWhatAUserReads)
{
    const std::string ellipsis = "\u2026";
    const std::string header = "*** An Error has occurred ***";
    // The label takes at most 20 lines of 200 characters. "Error " has 6 characters, so 194 more
    // fill a line and the 195th brings the ellipsis; "Error: " has 7, which leaves 193. The case
    // with a NUL gives its length of 32 explicitly, since a plain literal would end at the NUL,
    // and its text is split after \x07 because the c that follows would be read as another hex
    // digit.
    const struct {
        const char* why;
        std::string answer;
        std::string shown; // after the header
    } cases[] = {
        {"a short message as it is", "  Serial 12A0523 unknown.\r\n\r\nPlease call.\r\n",
         "\r\nSerial 12A0523 unknown.\r\n\r\nPlease call.\r\n"},
        {"20 lines are all shown", "Error\r\n" + numberedLines(2, 20, "\r\n"),
         "\r\nError\r\n" + numberedLines(2, 20, "\r\n")},
        {"100,000 lines: the first 20, then the mark", "Error\r\n" + numberedLines(2, 100000, "\n"),
         "\r\nError\r\n" + numberedLines(2, 20, "\r\n") + "\r\n" + ellipsis + "\r\n"},
        {"a line of the longest shown length stays whole", "Error " + std::string(194, 'x'),
         "\r\nError " + std::string(194, 'x') + "\r\n"},
        {"a longer line is cut, counted in characters", "Error " + std::string(195, 'x') + "\r\nnext\r\n",
         "\r\nError " + std::string(194, 'x') + ellipsis + "\r\n\r\nnext\r\n"},
        {"a line beyond any answer line is cut the same", "Error " + std::string(100000, 'x'),
         "\r\nError " + std::string(194, 'x') + ellipsis + "\r\n"},
        {"Windows-1252 is read as such", "Error: caf\xe9 ferm\xe9 \x80 \x81\r\n", "\r\nError: café fermé € \u0081\r\n"},
        {"control characters are left out, a NUL ending nothing",
         std::string("Error: a\0b\x1b]0;title\x07"
                     "c d\x7f\r\nnext\r\n",
                     32),
         "\r\nError: ab]0;titlec d\r\n\r\nnext\r\n"},
        {"valid UTF-8 stays as it is", "Error: café fermé € \u0081\r\n", "\r\nError: café fermé € \u0081\r\n"},
        {"one line not UTF-8 makes the whole message Windows-1252", "Error: caf\xc3\xa9\r\nferm\xe9\r\n",
         "\r\nError: caf\u00c3\u00a9\r\n\r\nferm\u00e9\r\n"},
        {"Windows-1252 is cut in characters, not bytes", "Error " + std::string(300, '\xe9'),
         "\r\nError " + repeated("\u00e9", 194) + ellipsis + "\r\n"},
        {"UTF-8 cut by the longest line's end is still UTF-8", "Error: " + repeated("\u00e9", 3000),
         "\r\nError: " + repeated("\u00e9", 193) + ellipsis + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        download(c.answer);
        ASSERT_TRUE(CleanAnswerFile());
        // The surface keeps recording across cases, so it is emptied to make the counts below
        // belong to this message alone.
        surface.statuses.clear();
        surface.waits.clear();
        surface.events.clear();
        ShowServerMessage();
        EXPECT_EQ(surface.statuses.size(), 1u) << "set once";
        // Stops before back is called on an empty list, which the EXPECT above would not prevent.
        ASSERT_FALSE(surface.statuses.empty());
        EXPECT_EQ(surface.statuses.back(), header + c.shown);
        EXPECT_EQ(surface.waits, std::vector<std::uint32_t>{7000});
        // The owner is told the message as it comes up, not after it has been on show; its
        // whole text opens in a window of its own meanwhile.
        ASSERT_EQ(surface.events.size(), 4u);
        EXPECT_EQ(surface.events[0], "status: " + header + c.shown);
        EXPECT_EQ(surface.events[1], "message window: " + header + "\r\n\r\n" + WholeServerMessageText());
        EXPECT_EQ(surface.events[2], "notify: " + header + c.shown);
        EXPECT_EQ(surface.events[3], "wait: 7000");
        EXPECT_EQ(blnErrorShown, True);
    }
}

// The lines "Line 000002" and so on, from `from` to before `to`, each followed by CR LF.
std::string shownLines(int from, int to)
{
    std::string text;
    char line[32];
    for (int i = from; i < to; ++i) {
        std::snprintf(line, sizeof line, "Line %06d\r\n", i);
        text += line;
    }
    return text;
}

// The message's own window shows every line a server means to send, read as the label reads
// it, and stops only where a server sends without end.
TEST_F(Answer, AServersMessageIsShownWholeInItsWindow)
{
    const std::string ellipsis = "\u2026";
    // "Error" is the first line and the loop adds numbers 2 to kWholeMessageLines, so the text has
    // exactly the permitted number of lines.
    std::string thousandLines = "Error";
    for (std::size_t i = 2; i <= kWholeMessageLines; ++i)
        thousandLines += "\r\nLine " + std::to_string(i);
    // 2006 characters: far more than the label shows of a line, yet short enough for the window to
    // show it uncut.
    const std::string wideLine = "Error " + std::string(2000, 'x');
    const struct {
        const char* why;
        std::string answer;
        std::string whole;
    } cases[] = {
        {"30 lines are all there, in order", "Error\r\n" + numberedLines(2, 30, "\r\n"),
         "Error\r\n" + shownLines(2, 30) + "Line 000030"},
        {"a long line stays whole", wideLine + "\r\nnext\r\n", wideLine + "\r\nnext"},
        {"a line past the reader's bound ends the message, marked",
         "Error\r\n" + std::string(kLongestAnswerLine + 10, 'z') + "\r\nafter\r\n",
         "Error\r\n" + std::string(kLongestAnswerLine, 'z') + "\r\n" + ellipsis},
        {"the most lines all there", thousandLines + "\r\n", thousandLines},
        {"one line more is marked", thousandLines + "\r\nLine 1001\r\n", thousandLines + "\r\n" + ellipsis},
        {"Windows-1252 past the label's lines makes the whole message Windows-1252",
         "Error\r\n" + numberedLines(2, 25, "\n") + "\nferm\xe9 \x80\n",
         "Error\r\n" + shownLines(2, 26) + "ferm\u00e9 \u20ac"},
        {"control characters are left out", std::string("Error: a\0b\x1b[2Jc\r\n", 17), "Error: ab[2Jc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        download(c.answer);
        ASSERT_TRUE(CleanAnswerFile());
        EXPECT_EQ(WholeServerMessageText(), c.whole);
    }

    // Past the bound in bytes: as much as it allows, then the mark; the label still shows its 20.
    const std::string line(1000, 'y');
    // 101 lines stay below the line limit, while their roughly 100,000 bytes exceed the byte
    // limit, so it is the byte limit that ends the text.
    download("Error\r\n" + repeated(line + "\r\n", 100));
    ASSERT_TRUE(CleanAnswerFile());
    const std::string whole = WholeServerMessageText();
    EXPECT_LE(whole.size(), kWholeMessageBytes + ellipsis.size());
    // Guards against cutting far too early: the text may fall short of the limit by less than two
    // of its 1000-character lines.
    EXPECT_GT(whole.size(), kWholeMessageBytes - 2 * line.size());
    // The mark stands on a line of its own, so the last two bytes before it must be CR LF.
    EXPECT_EQ(whole.substr(whole.size() - ellipsis.size() - 2), "\r\n" + ellipsis);
    EXPECT_NE(ServerMessageText().find("\r\n" + ellipsis + "\r\n"), std::string::npos);
}

std::string bytes(std::initializer_list<int> values)
{
    // Values from 128 to 255 become the char with the same bit pattern, so the result compares
    // equal to bytes read from a file.
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

// The record line 1 to 13 padded with spaces inside to the length given.
std::string recordLineOfLength(std::size_t length)
{
    // The head has 27 characters and the final number 2, so the spaces make up the rest. The
    // length must be at least 29, or the unsigned subtraction would wrap around.
    const std::string head = "1,2,3,4,5,6,7,8,9,10,11,12,";
    return head + std::string(length - head.size() - 2, ' ') + "13";
}

TEST_F(Answer, ConversionTable)
{
    // Thirteen numbers give fourteen bytes, the extra zero being the twelfth.
    const std::string record1 = bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 12, 13});
    // 400 records of 30 characters each come to 11,999 once the last comma is gone. The numbers
    // themselves are all valid, so the line's length is the one reason to refuse them.
    std::string manyOnOneLine;
    for (int i = 0; i < 400; ++i)
        manyOnOneLine += "1,2,3,4,5,6,7,8,9,10,11,12,13,";
    // A trailing comma is refused by itself and would hide the reason this case is about.
    manyOnOneLine.pop_back();
    // An empty optional means that the conversion must refuse the answer. In the extremes, the
    // eleventh number is 0, the inserted zero follows it, and then come 255 and 007, which is read
    // as 7.
    const struct {
        const char* why;
        std::string answer;
        std::optional<std::string> records;
    } cases[] = {
        {"one record, a zero between the 11th and 12th", "1,2,3,4,5,6,7,8,9,10,11,12,13", record1},
        {"two lines, 28 bytes", "1,2,3,4,5,6,7,8,9,10,11,12,13\n1,2,3,4,5,6,7,8,9,10,11,12,13", record1 + record1},
        {"records counted by numbers, not lines", "1,2,3,4,5\n6,7,8,9,10,11,12,13", record1},
        {"spaces around numbers", " 1 , 2,3,4,5,6,7,8,9,10,11,12, 13 ", record1},
        {"the extremes", "0,255,0,255,0,255,0,255,0,255,0,255,007",
         bytes({0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 0, 255, 7})},
        {"256", "1,2,3,4,5,6,7,8,9,10,11,12,256", std::nullopt},
        {"negative", "1,2,3,4,5,6,7,8,9,10,11,12,-1", std::nullopt},
        {"not a number", "1,2,3,4,5,6,7,8,9,10,11,12,x", std::nullopt},
        {"a fraction", "1,2,3,4,5,6,7,8,9,10,11,12,1.5", std::nullopt},
        {"an empty field", "1,2,3,4,5,6,7,8,9,10,11,,12,13", std::nullopt},
        {"a trailing comma", "1,2,3,4,5,6,7,8,9,10,11,12,13,", std::nullopt},
        {"twelve numbers", "1,2,3,4,5,6,7,8,9,10,11,12", std::nullopt},
        {"fourteen numbers", "1,2,3,4,5,6,7,8,9,10,11,12,13\n14", std::nullopt},
        {"a huge number", "1,2,3,4,5,6,7,8,9,10,11,12,99999999999999999999", std::nullopt},
        {"no record at all", "", std::nullopt},
        {"the longest line taken", recordLineOfLength(kLongestAnswerLine), record1},
        {"a line longer than that", recordLineOfLength(kLongestAnswerLine + 1), std::nullopt},
        {"whole records on a line longer than any data line", manyOnOneLine, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        download(c.answer);
        ASSERT_TRUE(CleanAnswerFile());
        // The return value must agree with the files: true leaves the records, false leaves no
        // unit data at all.
        EXPECT_EQ(ConvertToUnitData(), c.records.has_value());
        if (c.records)
            EXPECT_EQ(unitData(), *c.records);
        else
            EXPECT_FALSE(exists("tempsz.pp")) << "nothing half-written is left for the unit";
        EXPECT_FALSE(exists("temps.pp")) << "the scratch copy is gone";
    }
}

TEST_F(Answer, ALongAnswerKeepsTheWindowAlive)
{
    std::string answer;
    for (int i = 0; i < 20000; ++i)
        answer += "1,2,3,4,5,6,7,8,9,10,11,12,13\r\n";
    download(answer);
    ASSERT_TRUE(CleanAnswerFile());
    ASSERT_TRUE(ConvertToUnitData());
    // Each line of thirteen numbers yields 14 bytes, so 280,000 bytes show that no line was lost
    // on the way.
    EXPECT_EQ(unitData().size(), 20000u * 14);
    EXPECT_GE(surface.pumps, 2) << "both steps let messages through";
}

#ifndef _WIN32
// Links need a privilege on Windows.
TEST_F(Answer, ALinkPutInAWorkingFilesPlaceIsNeverFollowed)
{
    // Lies beside the working folder, not in it, so TearDown does not remove it and the test has
    // to do so at its end.
    const fs::path elsewhere = folder.parent_path() / (folder.filename().string() + "-elsewhere");
    // Valid data on purpose: a step that followed the link would succeed with it, and the nines
    // would show up in the result.
    const std::string outside = "9,9,9,9,9,9,9,9,9,9,9,9,9\r\n";
    const std::string record1 = bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 12, 13});
    enum class Step {
        Clean,
        Convert
    };
    struct Case {
        const char* why;
        Step step;
        const char* linked;
        bool succeeds;
    };
    // The first two links stand where a step reads, and the step must fail. The third stands where
    // the conversion writes its scratch copy: there the link is replaced and the conversion still
    // succeeds.
    const Case cases[] = {
        {"the answer read for the cleaning", Step::Clean, "temps.pp", false},
        {"the cleaned text read for the conversion", Step::Convert, "tempsz.pp", false},
        {"the scratch copy written by the conversion: replaced", Step::Convert, "temps.pp", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::ofstream(elsewhere, std::ios::binary) << outside;
        download("1,2,3,4,5,6,7,8,9,10,11,12,13\r\n");
        if (c.step == Step::Convert) {
            // Cleaning creates tempsz.pp and removes temps.pp, so the conversion starts from its
            // usual state before one of the two names becomes a link.
            ASSERT_TRUE(CleanAnswerFile());
        }
        // A link cannot be created over an existing name. Where the file is already gone, remove
        // returns false and does no harm.
        fs::remove(folder / c.linked);
        fs::create_symlink(elsewhere, folder / c.linked);
        const bool done = c.step == Step::Clean ? CleanAnswerFile() : ConvertToUnitData();
        EXPECT_EQ(done, c.succeeds);
        std::ifstream in(elsewhere, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), outside) << "written through the link";
        // Left out when the name is missing or is still the planted link, because reading through
        // that would show the outside file.
        if (exists("tempsz.pp") && !fs::is_symlink(folder / "tempsz.pp")) {
            EXPECT_EQ(unitData(), c.succeeds ? record1 : "1,2,3,4,5,6,7,8,9,10,11,12,13\r\n")
                << "read through the link";
        }
        // Removes a link itself and not the file it points to, so the next case starts with both
        // names free.
        fs::remove(folder / "temps.pp");
        fs::remove(folder / "tempsz.pp");
    }
    fs::remove(elsewhere);
}
#endif

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Both steps in an address space that may grow by the headroom only; true when the unit data
// file then holds the records.
bool ConvertsWithin(rlim_t headroom, std::uintmax_t recordBytes, const fs::path& unitData)
{
    // The first number in statm is the total size of the process in pages, which is the quantity
    // that RLIMIT_AS bounds.
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    const rlim_t bound = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + headroom;
    // The hard limit is lowered with the soft one, and an unprivileged process cannot raise it
    // again, so this must run in a process that ends afterwards.
    const rlimit limit{bound, bound};
    // With an error code, file_size reports a missing file by returning the largest value instead
    // of throwing, so the comparison is simply false.
    std::error_code error;
    // The order matters: the limit must be in force before either step runs, and a failing step
    // ends the chain with false.
    return ::setrlimit(RLIMIT_AS, &limit) == 0 && CleanAnswerFile() && ConvertToUnitData() &&
        fs::file_size(unitData, error) == recordBytes;
}

// Sanitizers reserve address space of their own, so the bound is only set without them.
TEST_F(Answer, CleaningAndConversionNeedNoMoreMemoryForALongerAnswer)
{
    // Each line is 31 bytes with its end, and its record is 14. The answer of 31 MB and the
    // records of 14 MB are therefore each larger than the 8 MiB of headroom.
    constexpr std::size_t kRecordLines = 1000000; // 31 MB of answer
    constexpr rlim_t kHeadroom = 8 * 1024 * 1024;
    {
        // The inner scope closes the stream and frees the block, so the whole answer is in the
        // file before the child process starts.
        const std::string line = "1,2,3,4,5,6,7,8,9,10,11,12,13\r\n";
        std::string block;
        for (int i = 0; i < 1000; ++i)
            block += line;
        std::ofstream out(folder / "temps.pp", std::ios::binary);
        for (std::size_t i = 0; i < kRecordLines / 1000; ++i)
            out << block;
    }
    // In a child whose address space may grow by a few megabytes only: neither the answer nor
    // its records fit in that.
    EXPECT_EXIT(std::_Exit(ConvertsWithin(kHeadroom, kRecordLines * 14, folder / "tempsz.pp") ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
}
#endif

} // namespace
