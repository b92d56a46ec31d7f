#include "platform/library.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdlib.h>

using namespace platform;

namespace {

#ifdef _WIN32
const char* self()
{
    return __argv[0];
}
constexpr char kSystemLibrary[] = "kernel32.dll";
constexpr char kLengthExport[] = "lstrlenA";
#else
const char* self()
{
    return program_invocation_name;
}
constexpr char kSystemLibrary[] = "libc.so.6";
constexpr char kLengthExport[] = "strlen";
#endif

TEST(Process, TheProgramsFolderHoldsItsFile)
{
    const auto file = std::filesystem::canonical(self());
    EXPECT_EQ(programFolder(), file.parent_path().string());
}

TEST(Process, RunningProcessesGoByTheirFullFileName)
{
    const auto names = runningProcessNames();
    ASSERT_TRUE(names) << names.error();
    // This test's own file name is longer than the kernel's 15-character short name.
    const std::string name = std::filesystem::path(self()).filename().string();
    ASSERT_GT(name.size(), 15u);
    EXPECT_NE(std::find(names.value().begin(), names.value().end(), name), names.value().end());
    std::string notFileNames;
    for (const std::string& listed : names.value()) {
        if (listed.empty() || listed.find_first_of("/\\") != std::string::npos) {
            notFileNames += " \"" + listed + "\"";
        }
    }
    EXPECT_EQ(notFileNames, "") << "file names only";
}

TEST(Library, ExportsAreFoundByName)
{
    const auto library = loadLibrary(kSystemLibrary);
    ASSERT_TRUE(library) << library.error();
    const auto length = reinterpret_cast<int (*)(const char*)>(findExport(library.value(), kLengthExport));
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("Halvoran"), 8);
    EXPECT_EQ(findExport(library.value(), "NoSuchExport"), nullptr);
    EXPECT_TRUE(freeLibrary(library.value()));
}

TEST(Library, AFileThatIsNotThereGivesAReason)
{
    const auto library = loadLibrary("/nonexistent/libnothing.so");
    ASSERT_FALSE(library);
    EXPECT_NE(library.error().find("libnothing.so"), std::string::npos) << library.error();
    EXPECT_EQ(findExport(LibraryHandle{}, "strlen"), nullptr);
}

} // namespace
