#include "WebDownload.h"
#include "program_state.h"
#include "recording_surface.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace updater;
namespace fs = std::filesystem;

namespace {

class Answer : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("halvoran-answer-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        strTempFolder = folder.string() + "/";
        strDownloadFile = "temps.pp";
        strUnitDataFile = "tempsz.pp";
    }
    void TearDown() override { fs::remove_all(folder); }

    void download(const std::string& answer) { std::ofstream(folder / "temps.pp", std::ios::binary) << answer; }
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
        {"1,2,3\r4,5,6\r", "1,2,3\r\n4,5,6\r\n"},            // CR alone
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
    std::ofstream(folder / "tempsz.pp") << "stale";
    EXPECT_FALSE(CleanAnswerFile());
    EXPECT_FALSE(exists("tempsz.pp"));
}

TEST_F(Answer, TheFirstLineDecides)
{
    const std::pair<const char*, bool> cases[] = {
        {"1,2,3,4,5,6,7,8,9,10,11,12,13", false},
        {"<html>", true},
        {"<", false},      // one character is never markup on its own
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
    download("\r\n  Error 17 \r\nmore\r\n");
    ASSERT_TRUE(CleanAnswerFile());
    EXPECT_EQ(FirstAnswerLine(), "Error 17");
    download("1,2\r\nError\r\n");
    ASSERT_TRUE(CleanAnswerFile());
    EXPECT_FALSE(IsErrorAnswer(FirstAnswerLine())) << "a later line does not count";
}

std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

TEST_F(Answer, ConversionTable)
{
    const std::string record1 = bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 12, 13});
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        download(c.answer);
        ASSERT_TRUE(CleanAnswerFile());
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
    EXPECT_EQ(unitData().size(), 20000u * 14);
    EXPECT_GE(surface.pumps, 2) << "both steps let messages through";
}

} // namespace
