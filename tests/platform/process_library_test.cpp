#include "platform/library.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

using namespace platform;

namespace {

TEST(Process, TheProgramsFolderHoldsItsFile)
{
    const auto self = std::filesystem::canonical(program_invocation_name);
    EXPECT_EQ(programFolder(), self.parent_path().string());
}

TEST(Process, RunningProcessesGoByTheirFullFileName)
{
    const auto names = runningProcessNames();
    ASSERT_TRUE(names) << names.error();
    // This test's own file name is longer than the kernel's 15-character short name.
    const std::string self = std::filesystem::path(program_invocation_name).filename().string();
    ASSERT_GT(self.size(), 15u);
    EXPECT_NE(std::find(names.value().begin(), names.value().end(), self), names.value().end());
    EXPECT_TRUE(std::none_of(names.value().begin(), names.value().end(), [](const std::string& name) {
        return name.empty() || name.find('/') != std::string::npos;
    })) << "file names only";
}

TEST(Library, ExportsAreFoundByName)
{
    const auto library = loadLibrary("libc.so.6");
    ASSERT_TRUE(library) << library.error();
    const auto length = reinterpret_cast<std::size_t (*)(const char*)>(findExport(library.value(), "strlen"));
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("Halvoran"), 8u);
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
