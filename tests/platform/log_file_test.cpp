// The log file for support: lines with their times, a bound kept with one older file, and a
// folder or file it cannot use told once and never followed through a link.

#include "environment.h"
#include "platform/log_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// Gives each test a fresh root folder and places the log folder two levels below it. Neither level
// exists after SetUp, so a log has to make both itself. Sentences passed to the failure sink
// collect in `failures`, which a test running several cases clears between them.
class LogFileTest : public testing::Test {
protected:
    void SetUp() override
    {
#ifdef _WIN32
        root = fs::temp_directory_path() / ("halvoran-log-" + std::to_string(std::random_device()()));
        ASSERT_TRUE(fs::create_directory(root)) << root;
#else
        // mkdtemp writes the chosen name over the six X's, so the pattern is a writable array; the
        // folder it makes has mode 0700.
        char pattern[] = "/tmp/halvoran-log-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
#endif
        folder = root / "state" / "halvoran";
    }
    void TearDown() override
    {
        fs::remove_all(root);
    }

    static std::string read(const fs::path& path)
    {
        // A file that cannot be opened reads as an empty string, so a missing log shows up as no
        // lines.
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static std::vector<std::string> lines(const fs::path& path)
    {
        std::vector<std::string> result;
        std::istringstream in(read(path));
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        return result;
    }
    platform::LogFile::FailureSink recordFailures()
    {
        // The sink holds a pointer to the fixture, so a log using it must end before the test
        // does.
        return [this](const std::string& sentence) { failures.push_back(sentence); };
    }

    fs::path root;
    fs::path folder;
    std::vector<std::string> failures;
};

TEST_F(LogFileTest, EachLineHasItsTimeInAPrivateFolderMadeForIt)
{
    {
        // The block ends this log before the next one opens the same file, so the third line shows
        // that opening appends rather than truncates.
        platform::LogFile log(folder.string(), recordFailures());
        EXPECT_EQ(log.path(), (folder / "updater.log").string());
        log.append("status: Please wait....");
        log.append("detail: the download of http://host/path failed");
    }
    // A later run appends.
    platform::LogFile(folder.string(), recordFailures()).append("journal: Success");

    const auto written = lines(folder / "updater.log");
    ASSERT_EQ(written.size(), 3u);
    // Date, time and milliseconds make 23 characters and a space follows; group 1 is the rest,
    // which must equal the appended text exactly.
    const std::regex timed(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (.*))");
    const char* texts[] = {"status: Please wait....", "detail: the download of http://host/path failed",
                           "journal: Success"};
    for (std::size_t i = 0; i < written.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(written[i], match, timed)) << written[i];
        EXPECT_EQ(match[1], texts[i]);
    }
    EXPECT_TRUE(failures.empty());
#ifndef _WIN32
    // The log made both levels, so both must be closed to group and others. The mask 0777 drops
    // the file type bits that st_mode also carries.
    for (const fs::path& made : {folder, folder.parent_path()}) {
        struct stat info {};
        ASSERT_EQ(::stat(made.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
    }
#endif
}

TEST_F(LogFileTest, StaysWithinItsBoundWithOneOlderFile)
{
    constexpr std::uint64_t kBound = 300;
    platform::LogFile log(folder.string(), recordFailures(), kBound);
    for (int i = 0; i < 40; ++i) {
        log.append("journal: line " + std::to_string(i));
        // Checked after each append, because an overrun between two changes of file would no
        // longer show at the end.
        ASSERT_LE(fs::file_size(folder / "updater.log"), kBound) << i;
    }
    const auto current = lines(folder / "updater.log");
    const auto older = lines(folder / "updater.log.1");
    ASSERT_FALSE(current.empty());
    ASSERT_FALSE(older.empty());
    EXPECT_TRUE(current.back().ends_with("journal: line 39"));
    // The older file ends where the current one starts: nothing in between is lost.
    const auto number = [](const std::string& line) { return std::stoi(line.substr(line.rfind(' ') + 1)); };
    EXPECT_EQ(number(older.back()) + 1, number(current.front()));
    EXPECT_LE(fs::file_size(folder / "updater.log.1"), kBound);
    // Just the two files: a further change of file replaces the older one instead of adding a
    // third.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
    EXPECT_TRUE(failures.empty());
}

TEST_F(LogFileTest, AFolderOrFileItCannotUseIsToldOnceAndNothingIsFollowed)
{
    enum class Plant {
        FileForFolder,
        LinkForFolder,
        LinkForFile,
        NoFolder
    };
#ifdef _WIN32
    // Links need a privilege on Windows; the file's opening refuses reparse points all the same.
    const Plant plants[] = {Plant::FileForFolder, Plant::NoFolder};
#else
    const Plant plants[] = {Plant::FileForFolder, Plant::LinkForFolder, Plant::LinkForFile, Plant::NoFolder};
#endif
    for (const Plant plant : plants) {
        SCOPED_TRACE(static_cast<int>(plant));
        // Each case starts from an empty state folder and a rewritten decoy, so nothing planted
        // before carries over.
        fs::remove_all(root / "state");
        fs::create_directories(root / "state");
        const fs::path elsewhere = root / "elsewhere";
        fs::remove_all(elsewhere);
        fs::create_directory(elsewhere);
        // Private, like a folder the log would make, so that a refusal has to come from the link
        // and not from loose permissions.
        fs::permissions(elsewhere, fs::perms::owner_all);
        // The decoy has known content: a write that went through either link would alter it.
        std::ofstream(elsewhere / "updater.log", std::ios::binary) << "not the program's\n";
        switch (plant) {
        case Plant::FileForFolder: std::ofstream(folder) << "a file\n"; break;
        case Plant::LinkForFolder: fs::create_directory_symlink(elsewhere, folder); break;
        case Plant::LinkForFile:
            fs::create_directory(folder);
            fs::permissions(folder, fs::perms::owner_all);
            fs::create_symlink(elsewhere / "updater.log", folder / "updater.log");
            break;
        case Plant::NoFolder: break;
        }
        failures.clear();
        platform::LogFile log(plant == Plant::NoFolder ? std::string() : folder.string(), recordFailures());
        log.append("status: one");
        log.append("status: two");
        // Two appends after a failure still give one sentence, whether the constructor or the
        // first append met it.
        EXPECT_EQ(failures.size(), 1u);
        EXPECT_EQ(read(elsewhere / "updater.log"), "not the program's\n");
        EXPECT_EQ(log.path(), "") << "a refused file is no file to show";
    }
}

#ifdef _WIN32
// %LOCALAPPDATA%\Halvoran, made with any folder missing above it. Without the variable, or where
// the folder cannot be made, the failure is told once and appending goes on harmlessly.
TEST_F(LogFileTest, TheLogIsInTheLocalApplicationDataOrToldOnceItCannotBe)
{
    // In UTF-16: the C runtime's narrow calls speak the ANSI code page.
    const auto fromUtf8 = [](const std::string& text) {
        return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
    };
    const wchar_t* before = ::_wgetenv(L"LOCALAPPDATA");
    // Copied, because the pointer is not to be relied on once the variable is changed below.
    const std::wstring kept = before != nullptr ? before : L"";
    const std::string base = root.string();
    std::ofstream(root / "taken") << "a file where a folder would go\n";
    struct Case {
        const char* name;
        std::optional<std::string> local; // none: unset
        std::string folder;
        bool written;
    };
    const Case cases[] = {
        {"set", base + "\\Local", base + "\\Local\\Halvoran", true},
        {"with a trailing separator", base + "\\Trailing\\", base + "\\Trailing\\Halvoran", true},
        {"of a user named in letters outside the code page", base + "\\\u0395\u03bb\u03ad\u03bd\u03b7\\Local",
         base + "\\\u0395\u03bb\u03ad\u03bd\u03b7\\Local\\Halvoran", true},
        {"unset", std::nullopt, "", false},
        {"relative, as good as unset", "AppData\\Local", "", false},
        {"a file where the folder would be made", base + "\\taken", base + "\\taken\\Halvoran", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::_wputenv_s(L"LOCALAPPDATA", c.local ? fromUtf8(*c.local).c_str() : L"");
        EXPECT_EQ(platform::logFolder(), c.folder);
        failures.clear();
        {
            // The inner block ends the log before its file is read.
            platform::LogFile log(platform::logFolder(), recordFailures());
            log.append("status: one");
            log.append("status: two");
        }
        // A path built straight from the narrow string would be taken in the ANSI code page, and
        // the case with Greek letters would then look for another file.
        const fs::path file = fromUtf8(c.folder + "\\updater.log");
        if (c.written) {
            EXPECT_TRUE(failures.empty());
            const auto written = lines(file);
            EXPECT_EQ(written.size(), 2u);
            EXPECT_TRUE(!written.empty() && written.back().ends_with(" status: two"));
        } else {
            EXPECT_EQ(failures.size(), 1u);
            // Without a folder the name would start at the root of the drive, which says nothing
            // about the log, so existence is checked only where a folder was expected.
            EXPECT_FALSE(!c.folder.empty() && fs::exists(file));
        }
    }
    ::_wputenv_s(L"LOCALAPPDATA", kept.c_str());
}
#else
// An absolute XDG_STATE_HOME gives the base folder with its trailing slashes dropped, so
// /var/state// becomes /var/state/halvoran. A relative one such as `state` is passed over for
// .local/state under HOME, just as an unset one is.
TEST(LogFolder, ARelativeStateFolderCountsAsUnset)
{
    // Copied before HOME is replaced, since setenv may invalidate what getenv returned.
    const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    ::setenv("HOME", "/home/someone", 1);
    struct Case {
        const char* stateHome; // null: unset
        const char* folder;
    };
    const Case cases[] = {
        {"/var/state", "/var/state/halvoran"},
        {"/var/state//", "/var/state/halvoran"},
        {"state", "/home/someone/.local/state/halvoran"},
        {"", "/home/someone/.local/state/halvoran"},
        {nullptr, "/home/someone/.local/state/halvoran"},
    };
    for (const Case& c : cases) {
        if (c.stateHome != nullptr)
            ::setenv("XDG_STATE_HOME", c.stateHome, 1);
        else
            ::unsetenv("XDG_STATE_HOME");
        EXPECT_EQ(platform::logFolder(), c.folder) << (c.stateHome != nullptr ? c.stateHome : "unset");
    }
    ::unsetenv("XDG_STATE_HOME");
    ::setenv("HOME", home.c_str(), 1);
}
#endif

} // namespace
