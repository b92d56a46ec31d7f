#include "TethraLibrary.h"
#include "build_settings.h"

#include "updater_error.h"

#include "platform/details.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

using namespace updater;
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr const char* kLibraryFile = "tethra.dll";
// A library that is not the bridge, beside the program.
constexpr const char* kOtherLibrary = "halvoran-platform.dll";
#else
constexpr const char* kLibraryFile = "libtethra.so";
// A library that is not the bridge, found on the system's search path.
constexpr const char* kOtherLibrary = "libc.so.6";
#endif

// The real binding, pointed at folders and files of the test's own.
class Binding : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int serial = 0;
        folder = fs::temp_directory_path() /
            ("halvoran-binding-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        fs::create_directories(folder);
        built = fs::path(platform::programFolder()) / kLibraryFile;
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
    EXPECT_STREQ(tethra::LibraryFileName(), kLibraryFile);
#ifdef _WIN32
    // The program's own binding: a loaded library stays loaded, and Windows keeps a loaded
    // file from being deleted, so no copy in the test's folder.
    EXPECT_NO_THROW(callIntoLibrary());
#else
    // A name that only the given folder holds: the search path would not find it.
    fs::copy_file(built, folder / "libtethra-copy.so");
    tethra::UseLibraryFileForTesting(folder.string(), "libtethra-copy.so");
    EXPECT_NO_THROW(callIntoLibrary());
#endif
}

#ifdef _WIN32
TEST_F(Binding, AFolderNamedOutsideTheAnsiCodePageHoldsTheLibrary)
{
    ASSERT_TRUE(fs::exists(built)) << "built with the tests";
    const fs::path named = folder / L"\u0141ukasz \u0395\u03bb\u03ad\u03bd\u03b7";
    fs::create_directories(named);
    fs::copy_file(built, named / kLibraryFile);
    const std::u8string utf8 = named.u8string();
    tethra::UseLibraryFileForTesting(std::string(utf8.begin(), utf8.end()), kLibraryFile);
    EXPECT_NO_THROW(callIntoLibrary());
    // Let go of the copy, so that its folder can go.
    tethra::UseLibraryFileForTesting("", "");
    if (const HMODULE copy = ::GetModuleHandleW((named / kLibraryFile).c_str()))
        ::FreeLibrary(copy);
}

TEST_F(Binding, NothingButTheProgramsFolderIsSearched)
{
    // The system's search order would find it; the binding must not.
    tethra::UseLibraryFileForTesting(folder.string(), "kernel32.dll");
    EXPECT_EQ(errorOfCall().number(), kFileNotFoundError);
}
#else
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
#endif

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
#ifdef _WIN32
    tethra::UseLibraryFileForTesting(platform::programFolder(), kOtherLibrary);
#else
    tethra::UseLibraryFileForTesting(folder.string(), kOtherLibrary);
#endif
    std::vector<std::string> details;
    platform::setDetailSink([&details](const std::string& sentence) { details.push_back(sentence); });
    const UpdaterError error = errorOfCall();
    platform::setDetailSink(nullptr);
    EXPECT_EQ(error.number(), 453);
    EXPECT_NE(error.description().find("GetLastSuccessBuffer"), std::string::npos) << error.description();
    EXPECT_NE(error.description().find(kOtherLibrary), std::string::npos) << error.description();
    // The box says the file is missing; the detail says it is there without the export.
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0], std::string("the library ") + kOtherLibrary + " has no entry point GetLastSuccessBuffer");
}

} // namespace
