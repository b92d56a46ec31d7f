/*
 * Checks how the updater chooses its working folder, makes it ready, and removes the two files an
 * earlier run may have left there. The fixture points HALVORAN_WORK_DIR into a scratch folder and
 * calls PrepareWorkingFiles through prepare(), which turns the program's end into an exit code.
 * Results are read from the globals strTempFolder, strDownloadFile and strUnitDataFile, from the
 * disk, and from the message boxes kept by RecordingSurface. The WorkingFolderRules tests look at
 * the choice of path alone. Environment variables and intLanguage are shared by the whole process,
 * so a test that changes them has to mind the next one.
 */
#include "WebDownload.h"
#include "program_state.h"
#include "recording_surface.h"

#include "environment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

using namespace updater;
using testsupport::ProgramEnded;
using testsupport::RecordingSurface;
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
// The system's error number expected in the box when a folder stands where a working file should
// be deleted. It differs by platform, as does the call that fails.
constexpr int kFolderInTheWay = 5; // ERROR_ACCESS_DENIED
#else
constexpr char kSeparator = '/';
constexpr int kFolderInTheWay = EISDIR;
#endif

// Gives each test an empty scratch folder of its own and a working folder path inside it that does
// not exist yet.
class WorkingFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process number keeps test programs that run at the same time out of each other's
        // folders.
        root = fs::temp_directory_path() / ("halvoran-work-" + std::to_string(::getpid()));
        // A run that was broken off may have left a folder under the same process number.
        fs::remove_all(root);
        fs::create_directories(root);
        // Neither cache nor Temp is created here, so a first start has to make both levels. Tests
        // that need the folder beforehand create it themselves.
        folder = root / "cache" / "Temp";
        ::setenv("HALVORAN_WORK_DIR", folder.string().c_str(), 1);
        // The box test leaves another language behind; without this the texts would depend on the
        // order of the tests.
        intLanguage = 0;
    }
    void TearDown() override
    {
        ::unsetenv("HALVORAN_WORK_DIR");
        // Removes links as links, so what they point to is not reached through them.
        fs::remove_all(root);
    }

    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // when the next line runs. The folder must exist already; no error is reported here if it does
    // not.
    static void touch(const fs::path& path) { std::ofstream(path) << "left over"; }

    // Runs the step; the program's end shows as the exit code.
    std::optional<int> prepare()
    {
        // An empty result means that the step returned normally, a number that it ended the
        // program with that exit code.
        try {
            PrepareWorkingFiles();
            return std::nullopt;
        } catch (const ProgramEnded& end) {
            return end.exitCode;
        }
    }

    // Boxes add up over calls, so a test that calls prepare() in a loop clears them before each
    // round.
    RecordingSurface surface;
    fs::path root;
    fs::path folder;
};

TEST_F(WorkingFiles, AFirstStartMakesAPrivateFolderAndShowsNothing)
{
    EXPECT_EQ(prepare(), std::nullopt);
    EXPECT_EQ(strTempFolder, folder.string() + kSeparator);
    // The two file names are bare. The full path is strTempFolder, which ends in a separator,
    // followed by the name.
    EXPECT_EQ(strDownloadFile, "temps.pp");
    EXPECT_EQ(strUnitDataFile, "tempsz.pp");
    ASSERT_TRUE(fs::is_directory(folder));
#ifndef _WIN32
    // The mask leaves the nine permission bits for owner, group and others: the new folder must be
    // 0700, whatever the umask of the test run.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
    EXPECT_TRUE(surface.boxes.empty());
}

TEST_F(WorkingFiles, LeftoversGoSilentlyEvenReadOnly)
{
    fs::create_directories(folder);
    touch(folder / "temps.pp");
    touch(folder / "tempsz.pp");
    // Windows refuses to delete a file marked read-only, so the mark has to be dealt with first.
    // On Linux the rights on the folder decide, and the file's own mode does not matter.
    fs::permissions(folder / "tempsz.pp", fs::perms::owner_read);
    touch(folder / "other");
    EXPECT_EQ(prepare(), std::nullopt);
    EXPECT_FALSE(fs::exists(folder / "temps.pp"));
    EXPECT_FALSE(fs::exists(folder / "tempsz.pp"));
    EXPECT_TRUE(fs::exists(folder / "other")) << "only the two working files go";
    EXPECT_TRUE(surface.boxes.empty());
}

#ifndef _WIN32
// Links need a privilege on Windows.
TEST_F(WorkingFiles, ALinkInPlaceOfAFileIsRemovedNotFollowed)
{
    fs::create_directories(folder);
    touch(root / "precious");
    fs::create_symlink(root / "precious", folder / "temps.pp");
    EXPECT_EQ(prepare(), std::nullopt);
    // symlink_status looks at the link itself. A plain exists on the path would follow the link
    // and answer for its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "temps.pp")));
    EXPECT_TRUE(fs::exists(root / "precious"));
}
#endif

TEST_F(WorkingFiles, AFileThatCannotBeDeletedEndsTheProgramWithItsBox)
{
    struct Case {
        std::int16_t language;
        const char* title;
        const char* joiner;
        const char* quote;
    };
    // Language 1 has its own title, joiner and closing words; language 2 has only its own closing
    // words, and 3 and 4 show the English text. On Linux, where EISDIR is 21, the English box must
    // contain "and quote error number 1000/21 : " and a line break.
    const Case cases[] = {
        {0, "Halvoran Updater", " and/or ", "and quote error number 1000/"},
        {1, "Mise à jour du Halvoran", " et/ou ", "contactez nous en citant le message d'erreur 1000/"},
        {2, "Halvoran Updater", " and/or ", "en geef het nummer van de foutmelding: 1000/"}, // Dutch keeps "and/or"
        {3, "Halvoran Updater", " and/or ", "and quote error number 1000/"},
        {4, "Halvoran Updater", " and/or ", "and quote error number 1000/"},
    };
    // The unit data file is a folder with something in it: it cannot be deleted as a file.
    fs::create_directories(folder / "tempsz.pp" / "inside");
    // An ordinary file that could be deleted. The box is still expected to name both paths, though
    // only the other one is in the way.
    touch(folder / "temps.pp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        surface.boxes.clear();
        intLanguage = c.language;
        // The folder survives each failed attempt, so the same error comes up again for every
        // language.
        EXPECT_EQ(prepare(), 1);
        ASSERT_EQ(surface.boxes.size(), 1u);
        const auto& box = surface.boxes[0];
        EXPECT_EQ(box.title, c.title);
        EXPECT_EQ(box.icon, MessageIcon::Critical);
        const std::string paths = strTempFolder + "temps.pp" + c.joiner + strTempFolder + "tempsz.pp. \r\n";
        EXPECT_NE(box.text.find(paths), std::string::npos) << box.text;
        EXPECT_NE(box.text.find(c.quote + std::to_string(kFolderInTheWay) + " : \r\n"), std::string::npos) << box.text;
    }
    EXPECT_TRUE(fs::is_directory(folder / "tempsz.pp")) << "what could not be deleted stays";
}

#ifndef _WIN32
TEST_F(WorkingFiles, AFolderThatCannotBeMadeEndsTheProgram)
{
    // Making cache/Temp then fails with ENOTDIR. Unlike a folder without write permission, this
    // stops root as well.
    touch(root / "cache"); // a file where a folder should be
    EXPECT_EQ(prepare(), 1);
    ASSERT_EQ(surface.boxes.size(), 1u);
    EXPECT_NE(surface.boxes[0].text.find("1000/" + std::to_string(ENOTDIR)), std::string::npos);
}

TEST_F(WorkingFiles, AFolderThatIsThereKeepsItsModeAndASharedOneGetsAPrivateFolderInside)
{
    // What should become of a folder that is there: used directly, used through a subfolder for
    // this user alone, or refused with exit code 1 and one box.
    enum class Use {
        AsItIs,
        PrivateInside,
        Refused
    };
    struct Case {
        const char* why;
        fs::perms mode;
        fs::perms above; // the folder that holds it
        bool anotherUsers;
        Use use;
    };
    // What counts is who could swap the files in use. In 01777 the sticky bit lets everyone create
    // entries but lets only an entry's owner, the folder's owner or root rename them, so a private
    // subfolder will do. In 0770 that bit is missing, and in the fourth case the folder's owner is
    // somebody else. In the last case the folder itself is fine, but with 0777 above it anyone
    // could put another in its place.
    const Case cases[] = {
        {"the user's own, others may read", fs::perms(0755), fs::perms(0700), false, Use::AsItIs},
        {"shared by everyone, as /tmp", fs::perms(01777), fs::perms(0700), false, Use::PrivateInside},
        {"the group may write in it and rename what is in it", fs::perms(0770), fs::perms(0700), false, Use::Refused},
        {"shared, but its owner may rename what is in it", fs::perms(01777), fs::perms(0700), true, Use::Refused},
        {"the user's own, in a folder anyone may change", fs::perms(0700), fs::perms(0777), false, Use::Refused},
    };
    // The subfolder is named after the effective user: for user 1000 it is halvoran-1000.
    const std::string own = "halvoran-" + std::to_string(::geteuid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.anotherUsers && ::geteuid() != 0)
            continue; // only root can give a folder to another user
        // Starts each round afresh; owner, mode and private subfolder of the previous case would
        // otherwise carry over.
        fs::remove_all(folder);
        fs::create_directories(folder);
        // Set explicitly, because the umask takes bits away when a folder is created.
        fs::permissions(folder, c.mode);
        fs::permissions(folder.parent_path(), c.above);
        if (c.anotherUsers) {
            // The number only has to belong to somebody other than the user who runs the test.
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        }
        surface.boxes.clear();
        EXPECT_EQ(prepare(), c.use == Use::Refused ? std::optional<int>(1) : std::nullopt);
        EXPECT_EQ(surface.boxes.size(), c.use == Use::Refused ? 1u : 0u);
        // The comparison includes the sticky bit, so 01777 must still be 01777. As plain numbers,
        // the two modes are also printed readably on failure.
        EXPECT_EQ(static_cast<unsigned>(fs::status(folder).permissions()), static_cast<unsigned>(c.mode))
            << "never changed";
        // A refused folder must not get the subfolder either.
        EXPECT_EQ(fs::exists(folder / own), c.use == Use::PrivateInside);
        if (c.use == Use::Refused)
            continue;
        const fs::path used = c.use == Use::PrivateInside ? folder / own : folder;
        EXPECT_EQ(strTempFolder, used.string() + kSeparator);
        EXPECT_EQ(fs::status(used).permissions(), c.use == Use::PrivateInside ? fs::perms::owner_all : c.mode);
    }
    fs::permissions(folder.parent_path(), fs::perms(0700));
}

TEST_F(WorkingFiles, APrivateFolderInASharedOneThatIsNotTheUsersAloneIsRefused)
{
    // The name the updater would choose itself. Here it is taken before the updater arrives, so it
    // must examine what it finds and not merely see that something exists.
    const fs::path own = folder / ("halvoran-" + std::to_string(::geteuid()));
    fs::create_directories(root / "elsewhere");
    touch(root / "elsewhere" / "temps.pp");
    struct Case {
        const char* why;
        bool needsRoot;
        // A plain function pointer, so the lambdas below capture nothing and get both paths as
        // arguments.
        void (*take)(const fs::path& privateFolder, const fs::path& elsewhere);
    };
    const Case cases[] = {
        {"a link to a folder elsewhere", false,
         [](const fs::path& privateFolder, const fs::path& elsewhere) {
             fs::create_directory_symlink(elsewhere, privateFolder);
         }},
        {"another user's folder", true,
         [](const fs::path& privateFolder, const fs::path&) {
             fs::create_directory(privateFolder);
             ASSERT_EQ(::chown(privateFolder.c_str(), 65534, 65534), 0);
         }},
        {"the user's folder that others may write in", false,
         [](const fs::path& privateFolder, const fs::path&) {
             fs::create_directory(privateFolder);
             fs::permissions(privateFolder, fs::perms(0777));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.needsRoot && ::geteuid() != 0)
            continue; // only root can give a folder to another user
        // Takes away the last round's link without touching the folder it leads to, so elsewhere
        // and its file are still there for the next case.
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms(01777));
        c.take(own, root / "elsewhere");
        // Reads the mode of the entry itself. For a link, status would give the mode of its
        // target.
        const fs::perms before = fs::symlink_status(own).permissions();
        surface.boxes.clear();
        EXPECT_EQ(prepare(), 1);
        EXPECT_EQ(surface.boxes.size(), 1u);
        // In the link case, deleting temps.pp in the private folder would have hit this file.
        EXPECT_TRUE(fs::exists(root / "elsewhere" / "temps.pp")) << "nothing is deleted through it";
        EXPECT_EQ(fs::symlink_status(own).permissions(), before) << "its mode stays";
    }
}

TEST_F(WorkingFiles, ALinkInPlaceOfTheFolderIsRefused)
{
    fs::create_directories(root / "elsewhere");
    touch(root / "elsewhere" / "temps.pp");
    // Only the level above is made; the link then takes the place of the working folder itself. A
    // link in place of a file is removed, but one in place of the folder ends the program.
    fs::create_directories(folder.parent_path());
    fs::create_directory_symlink(root / "elsewhere", folder);
    EXPECT_EQ(prepare(), 1);
    EXPECT_TRUE(fs::exists(root / "elsewhere" / "temps.pp")) << "nothing is deleted through the link";
}

#endif

TEST(WorkingFolderRules, TheWindowsFolderIsTheFirstThreeCharactersAndTemp)
{
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Program Files\\Halvoran", "C:\\Temp\\"},
        {"D:\\", "D:\\Temp\\"},
        {"\\\\server\\share\\app", "\\\\sTemp\\"},
        {"E:", "E:Temp\\"},
    };
    for (const auto& [program, expected] : cases)
        EXPECT_EQ(WindowsWorkingFolder(program), expected) << program;
}

#ifdef _WIN32
std::string utf8(const fs::path& path)
{
    // u8string gives char8_t, which does not compare with std::string. The bytes are copied
    // unchanged, as strTempFolder is expected to hold UTF-8.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The environment as a user's folder is named in it: in letters the ANSI code page lacks.
void setWide(const wchar_t* name, const fs::path& value)
{
    ASSERT_EQ(::_wputenv_s(name, value.c_str()), 0);
}

TEST_F(WorkingFiles, AFolderNamedOutsideTheAnsiCodePageIsUsedAsItself)
{
    struct Case {
        const char* why;
        const wchar_t* variable;
        fs::path set;  // under root
        fs::path used; // under root
    };
    // A folder named by HALVORAN_WORK_DIR is used as it stands, while LOCALAPPDATA gets
    // Halvoran\Temp added.
    const Case cases[] = {
        {"the folder the environment names", L"HALVORAN_WORK_DIR", L"\u0141ukasz\\Temp", L"\u0141ukasz\\Temp"},
        {"the local application data of a user named so", L"LOCALAPPDATA", L"\u0395\u03bb\u03ad\u03bd\u03b7\\Local",
         L"\u0395\u03bb\u03ad\u03bd\u03b7\\Local\\Halvoran\\Temp"},
    };
    const wchar_t* localAppData = ::_wgetenv(L"LOCALAPPDATA");
    // Copied before the loop changes the variable, since the pointer from _wgetenv may not outlive
    // that.
    const std::wstring ownLocalAppData = localAppData != nullptr ? localAppData : L"";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ::unsetenv("HALVORAN_WORK_DIR");
        // HALVORAN_WORK_DIR is cleared just before, because it takes precedence and would hide
        // LOCALAPPDATA in the second case.
        setWide(c.variable, root / c.set);
        const fs::path used = root / c.used;
        fs::create_directories(used);
        // The leftovers lie in the folder with the exact name. If its letters were replaced on the
        // way, another folder would be prepared and these files would stay.
        touch(used / "temps.pp");
        touch(used / "tempsz.pp");
        surface.boxes.clear();
        EXPECT_EQ(prepare(), std::nullopt);
        EXPECT_EQ(strTempFolder, utf8(used) + "\\");
        EXPECT_FALSE(fs::exists(used / "temps.pp"));
        EXPECT_FALSE(fs::exists(used / "tempsz.pp"));
        EXPECT_TRUE(surface.boxes.empty());
    }
    // _wputenv_s removes a variable when it is given an empty value, so this also restores a
    // LOCALAPPDATA that was not set.
    setWide(L"LOCALAPPDATA", ownLocalAppData);
}

TEST_F(WorkingFiles, AFolderThatCannotBeMadeEndsTheProgram)
{
    struct Case {
        const char* why;
        fs::path folder;
        int number;
    };
    touch(root / "cache");
    // A drive letter no drive has.
    const DWORD drives = ::GetLogicalDrives();
    char unused = 'Z';
    // Bit 0 of the mask stands for drive A, so Z is bit 25. The search goes down from Z past the
    // letters in use.
    while (unused > 'D' && (drives & (1u << (unused - 'A'))))
        --unused;
    const Case cases[] = {
        {"a file where a folder should be", root / "cache" / "Temp", ERROR_PATH_NOT_FOUND},
        {"a drive that is not there", std::string(1, unused) + ":\\Halvoran\\Temp", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ::setenv("HALVORAN_WORK_DIR", c.folder.string().c_str(), 1);
        surface.boxes.clear();
        EXPECT_EQ(prepare(), 1);
        ASSERT_EQ(surface.boxes.size(), 1u);
        EXPECT_NE(surface.boxes[0].text.find("1000/" + std::to_string(c.number)), std::string::npos)
            << surface.boxes[0].text;
    }
}

TEST(WorkingFolderRules, TheWindowsFolderIsTheUsersOwn)
{
    ::unsetenv("HALVORAN_WORK_DIR");
    const char* local = std::getenv("LOCALAPPDATA");
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(WorkingFolder(), std::string(local) + "\\Halvoran\\Temp\\");
    ::setenv("HALVORAN_WORK_DIR", "C:\\work\\\\", 1);
    // The variable ends in two backslashes, and the result must end in exactly one.
    EXPECT_EQ(WorkingFolder(), "C:\\work\\");
    ::unsetenv("HALVORAN_WORK_DIR");
}
#else
TEST(WorkingFolderRules, TheLinuxFolderFollowsTheCacheSetting)
{
    // A null pointer means that the variable is not set, which is not the same input as an empty
    // text, though both lead to the home folder. The cache setting gets halvoran/Temp/ added; the
    // program's own setting gets no addition, and /tmp/work// only has its end reduced to one
    // slash.
    const struct {
        const char* why;
        const char* workDir;
        const char* cacheHome;
        const char* expected;
    } cases[] = {
        {"the cache setting", nullptr, "/tmp/cache-home/", "/tmp/cache-home/halvoran/Temp/"},
        {"no cache setting: the one in the home folder", nullptr, nullptr, "/home/owner/.cache/halvoran/Temp/"},
        {"an empty cache setting is none", nullptr, "", "/home/owner/.cache/halvoran/Temp/"},
        {"a relative cache setting is ignored, not taken from the current folder", nullptr, "cache",
         "/home/owner/.cache/halvoran/Temp/"},
        {"a relative one that looks like the current folder too", nullptr, "./", "/home/owner/.cache/halvoran/Temp/"},
        {"the program's own setting comes first", "/tmp/work//", "/tmp/cache-home", "/tmp/work/"},
    };
    const char* home = std::getenv("HOME");
    // Kept as a copy, because setting HOME may invalidate the pointer that getenv returned.
    const std::string homeBefore = home != nullptr ? home : "";
    ::setenv("HOME", "/home/owner", 1);
    for (const auto& c : cases) {
        // Both variables are set or removed for every row, so that no row sees the values of the
        // one before.
        if (c.workDir != nullptr)
            ::setenv("HALVORAN_WORK_DIR", c.workDir, 1);
        else
            ::unsetenv("HALVORAN_WORK_DIR");
        if (c.cacheHome != nullptr)
            ::setenv("XDG_CACHE_HOME", c.cacheHome, 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
        EXPECT_EQ(WorkingFolder(), c.expected) << c.why;
    }
    ::setenv("HOME", homeBefore.c_str(), 1);
    ::unsetenv("HALVORAN_WORK_DIR");
    ::unsetenv("XDG_CACHE_HOME");
}

#endif

} // namespace
