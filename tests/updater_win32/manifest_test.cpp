// The program file carries its application manifest: today's common controls and the window laid
// out at each monitor's own resolution.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// The program sits beside the tests in the build's folder of programs.
std::wstring programPath()
{
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"HalvoranUpdater.exe";
}

TEST(Manifest, TheProgramAsksForCommonControls6AndPerMonitorDpi)
{
    HMODULE program =
        LoadLibraryExW(programPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(program, nullptr) << "the program is built beside the tests";
    HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr) << "no RT_MANIFEST resource 1";
    HGLOBAL loaded = LoadResource(program, found);
    const auto* bytes = static_cast<const char*>(LockResource(loaded));
    ASSERT_NE(bytes, nullptr);
    const std::string_view manifest(bytes, SizeofResource(program, found));
    for (const char* wanted :
         {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"", ">true/pm</dpiAware>",
          ">PerMonitorV2,PerMonitor</dpiAwareness>", "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"}) {
        EXPECT_NE(manifest.find(wanted), std::string_view::npos) << wanted;
    }
    EXPECT_EQ(manifest.find("requestedExecutionLevel"), std::string_view::npos)
        << "the settings under HKEY_LOCAL_MACHINE stay virtualised for a user without rights";
    FreeLibrary(program);
}

} // namespace
