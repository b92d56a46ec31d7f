// The program and the library carry a version resource that names the maker, the product and the
// version this build was made as: Explorer, installers and support read it from the files.

#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Reads the version resource out of three files built beside the tests and compares it with the
// build's own version macros. Each Case runs the one parameterised test: besideTheTests() makes
// the path, the resource is copied into one block, and the fixed numbers are checked before the
// strings. What VerQueryValueW hands back points into that block, so the block has to outlive each
// look-up.
std::wstring besideTheTests(const wchar_t* file)
{
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path.substr(0, path.find_last_of(L"\\/") + 1) + file;
}

// Each byte becomes one wide character, which is right for ASCII only. The step through unsigned
// char keeps a byte above 127 from being sign-extended.
std::wstring widen(const char* text)
{
    std::wstring wide;
    for (; *text != '\0'; ++text) {
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*text)));
    }
    return wide;
}

struct Case {
    const wchar_t* file;
    DWORD fileType;
};

// The test's name shows the file (the names are ASCII), not the case's bytes with an address.
void PrintTo(const Case& c, std::ostream* out)
{
    for (const wchar_t* at = c.file; *at != L'\0'; ++at) {
        *out << static_cast<char>(*at);
    }
}

class VersionResource : public testing::TestWithParam<Case> {};

TEST_P(VersionResource, NamesTheMakerTheProductAndThisBuildsVersion)
{
    const Case& c = GetParam();
    const std::wstring path = besideTheTests(c.file);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version resource in the file built beside the tests";
    std::vector<unsigned char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    // Each DWORD packs two 16-bit parts, the more significant one on top: version 1.2.3 gives high
    // 0x00010002 and low 0x00030000.
    const DWORD high = (DWORD{HALVORAN_VERSION_MAJOR} << 16) | DWORD{HALVORAN_VERSION_MINOR};
    const DWORD low = DWORD{HALVORAN_VERSION_PATCH} << 16;
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    EXPECT_EQ(fixed->dwFileType, c.fileType);

    // The strings are looked up under the language the resource itself declares.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length));
    // One pair of words, language then code page, must be there before both are read. Further
    // pairs are ignored.
    ASSERT_GE(length, 2 * sizeof(WORD));
    const auto* translation = static_cast<const WORD*>(value);
    wchar_t prefix[64];
    // The pair 0x0409, 0x04b0 would give \StringFileInfo\040904b0\, each word padded to four hex
    // digits as the block's key is spelt.
    swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
    const auto text = [&](const wchar_t* name) {
        void* found = nullptr;
        UINT characters = 0;
        if (!VerQueryValueW(block.data(), (std::wstring(prefix) + name).c_str(), &found, &characters) ||
            found == nullptr) {
            // A string that is not found comes back as this marker, so the comparisons below fail
            // with readable text and the FileDescription check has something to differ from.
            return std::wstring(L"<missing>");
        }
        return std::wstring(static_cast<const wchar_t*>(found));
    };
    const std::wstring version = widen(HALVORAN_VERSION);
    EXPECT_EQ(text(L"FileVersion"), version);
    EXPECT_EQ(text(L"ProductVersion"), version);
    EXPECT_EQ(text(L"CompanyName"), L"Brelloway Ltd");
    EXPECT_EQ(text(L"ProductName"), L"Halvoran Updater");
    EXPECT_EQ(text(L"OriginalFilename"), c.file);
    const std::wstring file = c.file;
    // Only the last dot and what follows is dropped: tethra.dll must call itself tethra.
    EXPECT_EQ(text(L"InternalName"), file.substr(0, file.find_last_of(L'.')));
    EXPECT_NE(text(L"FileDescription"), L"<missing>");
    EXPECT_NE(text(L"LegalCopyright").find(L"\u00a9 "), std::wstring::npos) << "the sign, not a stand-in";
    EXPECT_NE(text(L"LegalCopyright").find(L"Brelloway Ltd"), std::wstring::npos);
}

INSTANTIATE_TEST_SUITE_P(Files, VersionResource,
                         testing::Values(Case{L"HalvoranUpdater.exe", VFT_APP}, Case{L"tethra.dll", VFT_DLL},
                                         Case{L"halvoran-platform.dll", VFT_DLL}));

} // namespace
