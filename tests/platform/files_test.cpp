// The working folder's files: reached only inside the folder opened once, so that a link put in
// a file's or the folder's place is refused or deleted itself, never followed.

#include "platform/files.h"

#include "platform/details.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class WorkingFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/halvoran-files-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        folder = root / "work";
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all);
        std::ofstream(elsewhere()) << kOutside;
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path elsewhere() const { return root / "elsewhere"; }
    std::string outside() const
    {
        std::ifstream in(elsewhere(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void link(const char* name) const { fs::create_symlink(elsewhere(), folder / name); }

    static constexpr const char* kOutside = "not the program's\n";
    fs::path root;
    fs::path folder;
};

TEST_F(WorkingFolderTest, AFolderThatCannotBeMadeTellsWhy)
{
    std::mutex mutex;
    std::vector<std::string> details;
    platform::setDetailSink([&](const std::string& sentence) {
        const std::lock_guard lock(mutex);
        details.push_back(sentence);
    });
    // A file stands where a folder of the way should be.
    const std::string path = platform::privateFolderFor((elsewhere() / "work").string() + "/");
    EXPECT_FALSE(platform::WorkingFolder(path + "/"));
    platform::setDetailSink(nullptr);
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0],
              "the working folder " + (elsewhere() / "work").string() + " cannot be made: Not a directory (errno 20)");
}

TEST_F(WorkingFolderTest, AFileWrittenInPiecesReadsBackWhole)
{
    const platform::WorkingFolder work(folder.string() + "/");
    ASSERT_TRUE(work) << work.error().description;
    std::string written;
    {
        platform::WorkingFile file = work.create("temps.pp");
        ASSERT_TRUE(file) << file.error().description;
        for (int i = 0; written.size() < 200000; ++i) {
            const std::string piece(static_cast<std::size_t>(i % 5000), static_cast<char>('a' + i % 26));
            ASSERT_TRUE(file.write(piece));
            written += piece;
        }
        EXPECT_EQ(file.size(), written.size()) << "what is gathered counts";
        EXPECT_TRUE(file.close());
    }
    EXPECT_EQ(work.size("temps.pp"), written.size());
    platform::WorkingFile file = work.openForReading("temps.pp");
    ASSERT_TRUE(file);
    std::string read;
    char buffer[7000];
    for (auto count = file.read(buffer); count && *count > 0; count = file.read(buffer))
        read.append(buffer, *count);
    EXPECT_EQ(read, written);
    EXPECT_FALSE(work.create("temps.pp")) << "a file that is there is not made anew";
    EXPECT_EQ(work.remove("temps.pp"), std::nullopt);
    EXPECT_FALSE(fs::exists(folder / "temps.pp"));
    EXPECT_EQ(work.remove("temps.pp"), std::nullopt) << "a file not there is no failure";
}

TEST_F(WorkingFolderTest, ALinkInAFilesPlaceIsNeverFollowed)
{
    const platform::WorkingFolder work(folder.string());
    ASSERT_TRUE(work);
    link("temps.pp");
    EXPECT_FALSE(work.openForReading("temps.pp")) << "read through";
    const platform::WorkingFile made = work.create("temps.pp");
    EXPECT_FALSE(made);
    EXPECT_EQ(made.error().number, EEXIST);
    EXPECT_EQ(work.size("temps.pp"), std::nullopt) << "measured through";
    EXPECT_EQ(work.remove("temps.pp"), std::nullopt);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "temps.pp"))) << "the link itself goes";
    EXPECT_EQ(outside(), kOutside);
    EXPECT_FALSE(work.openForReading("../elsewhere")) << "a name never leads out of the folder";
}

TEST_F(WorkingFolderTest, OnlyAFolderOfTheUsersAloneIsOpened)
{
    struct Case {
        const char* why;
        void (*make)(const fs::path& workFolder, const fs::path& scratchRoot);
    };
    const Case cases[] = {
        {"a link to a folder",
         [](const fs::path& workFolder, const fs::path& scratchRoot) {
             fs::remove(workFolder);
             fs::create_directory(scratchRoot / "real");
             fs::create_directory_symlink(scratchRoot / "real", workFolder);
         }},
        {"others may write in it",
         [](const fs::path& workFolder, const fs::path&) { fs::permissions(workFolder, fs::perms(01777)); }},
        {"the group may write in it",
         [](const fs::path& workFolder, const fs::path&) { fs::permissions(workFolder, fs::perms(0770)); }},
        {"a file",
         [](const fs::path& workFolder, const fs::path&) {
             fs::remove(workFolder);
             std::ofstream(workFolder) << "a file";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove_all(folder);
        fs::remove_all(root / "real");
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all);
        c.make(folder, root);
        const platform::WorkingFolder work(folder.string() + "/");
        EXPECT_FALSE(work);
        EXPECT_NE(work.error().number, 0);
        EXPECT_FALSE(work.create("temps.pp"));
        EXPECT_TRUE(work.remove("temps.pp"));
    }
}

// The way to the folder decides who could swap it: every folder passed through, and every link
// followed, must be root's or the user's, and a folder others may write in must be sticky.
TEST_F(WorkingFolderTest, TheWayToTheFolderIsOneNoOtherUserCanChange)
{
    const fs::path real = root / "real";
    struct Case {
        const char* why;
        bool needsRoot;
        bool opened;
        // Makes the way and gives the path to open.
        fs::path (*make)(const fs::path& scratchRoot, const fs::path& realFolder);
    };
    const Case cases[] = {
        {"through a link of the user's in a folder of the user's", false, true,
         [](const fs::path& scratchRoot, const fs::path& realFolder) {
             fs::create_directory_symlink(realFolder, scratchRoot / "link");
             return scratchRoot / "link" / "work";
         }},
        {"in a sticky folder anyone may write in", false, true,
         [](const fs::path&, const fs::path& realFolder) {
             fs::permissions(realFolder, fs::perms(01777));
             return realFolder / "work";
         }},
        {"in a folder anyone may write in, without the sticky bit", false, false,
         [](const fs::path&, const fs::path& realFolder) {
             fs::permissions(realFolder, fs::perms(0777));
             return realFolder / "work";
         }},
        {"... reached by a relative way", false, false,
         [](const fs::path&, const fs::path& realFolder) {
             fs::permissions(realFolder, fs::perms(0777));
             EXPECT_EQ(::chdir(realFolder.c_str()), 0);
             return fs::path("work");
         }},
        {"in a sticky folder of another user's", true, false,
         [](const fs::path&, const fs::path& realFolder) {
             fs::permissions(realFolder, fs::perms(01777));
             EXPECT_EQ(::chown(realFolder.c_str(), 65534, 65534), 0);
             return realFolder / "work";
         }},
        {"through a link that lies in another user's folder", true, false,
         [](const fs::path& scratchRoot, const fs::path& realFolder) {
             fs::create_directory(scratchRoot / "theirs");
             fs::create_directory_symlink(realFolder, scratchRoot / "theirs" / "to-real");
             EXPECT_EQ(::chown((scratchRoot / "theirs").c_str(), 65534, 65534), 0);
             fs::create_directory_symlink(scratchRoot / "theirs" / "to-real", scratchRoot / "link");
             return scratchRoot / "link" / "work";
         }},
        {"through another user's folder and back out of it", true, false,
         [](const fs::path& scratchRoot, const fs::path&) {
             fs::create_directory(scratchRoot / "theirs");
             EXPECT_EQ(::chown((scratchRoot / "theirs").c_str(), 65534, 65534), 0);
             return scratchRoot / "theirs" / ".." / "real" / "work"; // a link there by then leads elsewhere
         }},
        {"through another user's link", true, false,
         [](const fs::path& scratchRoot, const fs::path& realFolder) {
             fs::create_directory_symlink(realFolder, scratchRoot / "link");
             EXPECT_EQ(::lchown((scratchRoot / "link").c_str(), 65534, 65534), 0);
             return scratchRoot / "link" / "work";
         }},
    };
    const fs::path here = fs::current_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.needsRoot && ::geteuid() != 0)
            continue; // only root can give a folder or a link to another user
        for (const char* name : {"real", "link", "theirs"})
            fs::remove_all(root / name);
        fs::create_directory(real);
        fs::create_directory(real / "work");
        fs::permissions(real / "work", fs::perms::owner_all);
        const fs::path path = c.make(root, real);
        const platform::WorkingFolder work(path.string() + "/");
        fs::current_path(here);
        EXPECT_EQ(static_cast<bool>(work), c.opened) << work.error().description;
    }
}

} // namespace