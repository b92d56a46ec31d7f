/*
 * Presses the form's two device buttons against a double of the device library and checks what the
 * user sees in the log list and which library calls were made. The fixture hooks the fake window
 * first, so that messages the double posts during a transfer reach the journal in between the
 * results of the calls. Success texts, failures and posted blocks therefore share one list, and
 * their order is what the tests compare. The Windows part adds the file path handed to the
 * library, which has to be usable as an ANSI path.
 */
#include "frmMain.h"

#include "WindowProc.h"
#include "fake_controls.h"
#include "program_state.h"
#include "tethra_double.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include "platform/notices.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#endif

using namespace updater;
using testsupport::FakeForm;
using testsupport::TethraDouble;

namespace {

using Journal = std::vector<std::string>;

// The double answers like the library: message 10 leaves its result text waiting, message 14
// journals the blocks through message 2025 while the call runs.
class DeviceSequences : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The trailing separator is needed: the path handed to the library is the folder and the
        // file name put together, as the first test checks.
        strTempFolder = "/tmp/halvoran-device-test/";
        strUnitDataFile = "tempsz.pp";
        library.window = fake.controls.window.handle();
        // The double needs the window handle and the window needs its hook before a button is
        // pressed, or the posted sizes would not show in the journal.
        HookWindow(library.window);
        library.onDeviceMessage = [this](std::int32_t message) {
            if (message == 10) {
                library.successBuffer = "10000000";
            } else if (message == 14) {
                library.post("Size: 2048");
                library.post("Size: 2800");
            }
        };
    }

    void runBoth()
    {
        // The erase comes first. Both buttons append to the same journal, so its first entries
        // belong to the erase and the rest to the programming.
        fake.form.btnDeviceEraser_Click();
        fake.form.btnProgram_Click();
    }
    // Returns the live list, so clear() on the result empties the control itself between cases.
    Journal& journal() { return fake.controls.LogList.items; }

    TethraDouble library;
    FakeForm fake;
};

TEST_F(DeviceSequences, EverythingSucceeds)
{
    runBoth();
    // In order: the erase request, the text pulled after message 10, the second request, the
    // announced length, the two posted blocks and the result of message 14. Message 13 adds no
    // entry when it succeeds.
    EXPECT_EQ(journal(), (Journal{"Success", "10000000", "Success", "Success", "Size: 2048", "Size: 2800", "Success"}));
    // The two pulls at the end match the two blocks posted during message 14. The one before them
    // belongs to message 10.
    EXPECT_EQ(library.calls,
              (Journal{"SendGeneralMessage", "SendDeviceMessage(10,0,0)", "GetLastSuccessBuffer", "SendGeneralMessage",
                       "SetCodeSize", "SendDeviceMessage(13,0,0)", "SendDeviceMessage(14,0,0)", "GetLastSuccessBuffer",
                       "GetLastSuccessBuffer"}));
    EXPECT_EQ(library.lastCodeSizePath, "/tmp/halvoran-device-test/tempsz.pp");
}

TEST_F(DeviceSequences, TheRecordIsVendorRequest11WithIndex18)
{
    fake.form.btnDeviceEraser_Click();
    // The record starts as a USB setup packet, with 16-bit fields low byte first: type, request,
    // value in bytes 2 and 3, index in 4 and 5, length in 6 and 7. Index 18 is therefore 0x12 in
    // byte 4 and zero in byte 5.
    std::array<std::uint8_t, 82> expected{};
    expected[0] = 0x40;
    expected[1] = 11;
    expected[4] = 0x12;
    EXPECT_EQ(library.lastRequest, expected) << "value 0, index 0x12, length 0, the rest zero";
}

TEST_F(DeviceSequences, AFailedStepIsJournaledAndTheRestStillRuns)
{
    // A name in failing makes that function fail at each call, so SendGeneralMessage shows two
    // "Fail" entries, one per button. In the last row the results are not zero as a whole, but
    // their low 16 bits are: 0x10000, 0x7FFF0000 and -65536, which is 0xFFFF0000, count as
    // success.
    const struct {
        const char* reason;
        std::set<std::string> failing;
        std::map<std::int32_t, std::int32_t> messageResults;
        Journal journal;
    } cases[] = {
        {"the erase request fails in both methods",
         {"SendGeneralMessage"},
         {},
         {"Fail", "10000000", "Fail", "Success", "Size: 2048", "Size: 2800", "Success"}},
        {"message 10 fails: no pull",
         {},
         {{10, -1}},
         {"Success", "Fail", "Success", "Success", "Size: 2048", "Size: 2800", "Success"}},
        {"the length announcement fails",
         {"SetCodeSize"},
         {},
         {"Success", "10000000", "Success", "Fail", "Size: 2048", "Size: 2800", "Success"}},
        {"message 13 leaves a trace only when it fails",
         {},
         {{13, -1}},
         {"Success", "10000000", "Success", "Success", "Fail", "Size: 2048", "Size: 2800", "Success"}},
        {"the transfer fails",
         {},
         {{14, 1}},
         {"Success", "10000000", "Success", "Success", "Size: 2048", "Size: 2800", "Fail"}},
        {"only the low 16 bits of a device message count",
         {},
         {{10, 0x10000}, {13, 0x7FFF0000}, {14, -65536}},
         {"Success", "10000000", "Success", "Success", "Size: 2048", "Size: 2800", "Success"}},
    };
    for (const auto& c : cases) {
        journal().clear();
        // Both settings are replaced as a whole, so no failure carries over from the row before.
        library.failing = c.failing;
        library.messageResults = c.messageResults;
        runBoth();
        EXPECT_EQ(journal(), c.journal) << c.reason;
    }
}

#ifdef _WIN32
// What a library that takes ANSI paths finds under the path it was given.
std::string ReadAnsiNamed(const std::string& path)
{
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // The text differs from the content of each test file, so a path that leads nowhere shows up
    // in the comparison.
    if (file == INVALID_HANDLE_VALUE)
        return "(no such file)";
    // Room for the longest text written below; anything beyond 64 bytes would be cut off.
    char bytes[64];
    DWORD count = 0;
    ::ReadFile(file, bytes, sizeof bytes, &count, nullptr);
    ::CloseHandle(file);
    return std::string(bytes, count);
}

TEST_F(DeviceSequences, TheLibraryIsGivenAnAnsiPathOfTheVeryFile)
{
    // The process id keeps runs that happen at the same time out of each other's folders.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("halvoran-ansi-path-" + std::to_string(::GetCurrentProcessId()));
    const struct {
        const char* why;
        const wchar_t* folder;
    } cases[] = {
        {"plain letters", L"Temp"},
        {"letters of the ANSI code page", L"caf\u00e9"},
        {"letters outside it: the short form", L"\u0141ukasz"},
        {"no letter of it at all", L"\u0395\u03bb\u03ad\u03bd\u03b7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::filesystem::path folder = root / c.folder / "Temp";
        std::filesystem::create_directories(folder);
        // Each file holds its own row's text, so reading it back proves that the path leads to
        // this file and not to a similarly named one.
        std::ofstream(folder / "tempsz.pp") << c.why;
        const std::u8string utf8 = folder.u8string();
        // strTempFolder holds UTF-8, so the bytes are copied unchanged, and the closing separator
        // is added by hand.
        strTempFolder = std::string(utf8.begin(), utf8.end()) + "\\";
        library.lastCodeSizePath.clear();
        journal().clear();
        fake.form.btnProgram_Click();
        EXPECT_EQ(ReadAnsiNamed(library.lastCodeSizePath), c.why) << library.lastCodeSizePath;
        EXPECT_EQ(journal(), (Journal{"Success", "Success", "Size: 2048", "Size: 2800", "Success"}));
    }
    // No file, so no short form: never a look-alike's name, but the announcement's failure.
    const std::u8string missing = (root / L"\u0395\u03bb\u03ad\u03bd\u03b7-gone" / "").u8string();
    strTempFolder = std::string(missing.begin(), missing.end());
    library.calls.clear();
    journal().clear();
    std::vector<std::string> notices;
    // The sink refers to the local list and is taken out again right after the click, before the
    // list goes out of scope.
    platform::setNoticeSink([&](const std::string& sentence) { notices.push_back(sentence); });
    fake.form.btnProgram_Click();
    platform::setNoticeSink(nullptr);
    // Entry 0 is the result of the request, entry 1 that of the length announcement, which fails
    // without SetCodeSize being called.
    EXPECT_EQ(journal().at(1), "Fail");
    EXPECT_EQ(std::count(library.calls.begin(), library.calls.end(), "SetCodeSize"), 0);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("HALVORAN_WORK_DIR"), std::string::npos) << notices[0];
    std::filesystem::remove_all(root);
}
#endif

TEST_F(DeviceSequences, AnEmptyResultBufferJournalsTheLastResultAgain)
{
    fake.form.btnDeviceEraser_Click();
    // With the callback gone the second press finds no new text, and the earlier "10000000" is
    // journaled once more instead of an empty line.
    library.onDeviceMessage = nullptr; // message 10 leaves nothing this time
    fake.form.btnDeviceEraser_Click();
    EXPECT_EQ(journal(), (Journal{"Success", "10000000", "Success", "10000000"}));
}

} // namespace
