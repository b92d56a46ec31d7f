#include "TethraLibrary.h"
#include "build_settings.h"

#include "updater_error.h"

#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

using namespace updater;
namespace fs = std::filesystem;

namespace {

// The real binding, pointed at folders and files of the test's own.
class Binding : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "halvoran-binding-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        built = fs::path(platform::programFolder()) / "libtethra.so";
    }
    void TearDown() override
    {
        tethra::UseLibraryFileForTesting("", "");
        fs::remove_all(folder);
    }

    // A call that leaves the library's state alone: its success buffer is empty at load.
    static void callIntoLibrary()
    {
        char buffer[31] = "unchanged";
        tethra::GetLastSuccessBuffer(buffer);
        EXPECT_STREQ(buffer, "unchanged");
    }

    static UpdaterError errorOfCall()
    {
        try {
            callIntoLibrary();
        } catch (const UpdaterError& error) {
            return error;
        }
        ADD_FAILURE() << "the call went through";
        return UpdaterError(0, "");
    }

    fs::path folder;
    fs::path built;
};

TEST_F(Binding, TheLibraryBesideTheProgramIsFoundFirst)
{
    ASSERT_TRUE(fs::exists(built)) << "built with the tests";
    EXPECT_STREQ(tethra::LibraryFileName(), "libtethra.so");
    // A name that only the given folder holds: the search path would not find it.
    fs::copy_file(built, folder / "libtethra-copy.so");
    tethra::UseLibraryFileForTesting(folder.string(), "libtethra-copy.so");
    EXPECT_NO_THROW(callIntoLibrary());
}

TEST_F(Binding, TheLibraryFolderOfTheProgramsInstallationComesNext)
{
    ASSERT_TRUE(fs::exists(built)) << "built with the tests";
    const fs::path program = folder / "bin";
    const fs::path libraries = (program / build::kLibraryFolderFromProgram).lexically_normal();
    fs::create_directories(program);
    fs::create_directories(libraries);
    fs::copy_file(built, libraries / "libtethra-installed.so");
    tethra::UseLibraryFileForTesting(program.string(), "libtethra-installed.so");
    EXPECT_NO_THROW(callIntoLibrary());
}

TEST_F(Binding, AMissingFileFailsTheCallNamingIt)
{
    tethra::UseLibraryFileForTesting(folder.string(), "libtethra-absent.so");
    const UpdaterError error = errorOfCall();
    EXPECT_EQ(error.number(), kFileNotFoundError);
    EXPECT_NE(error.description().find("libtethra-absent.so"), std::string::npos) << error.description();
    EXPECT_STREQ(tethra::LibraryFileName(), "libtethra-absent.so");
    EXPECT_THROW(callIntoLibrary(), UpdaterError) << "and every later call too";
}

TEST_F(Binding, AMissingExportFailsTheCallNamingIt)
{
    // Found on the system's search path, but not the bridge.
    tethra::UseLibraryFileForTesting(folder.string(), "libc.so.6");
    const UpdaterError error = errorOfCall();
    EXPECT_EQ(error.number(), 453);
    EXPECT_NE(error.description().find("GetLastSuccessBuffer"), std::string::npos) << error.description();
    EXPECT_NE(error.description().find("libc.so.6"), std::string::npos) << error.description();
}

} // namespace
