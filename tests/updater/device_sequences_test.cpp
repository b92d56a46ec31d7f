#include "frmMain.h"

#include "WindowProc.h"
#include "fake_controls.h"
#include "program_state.h"
#include "tethra_double.h"

#include <gtest/gtest.h>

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
        strTempFolder = "/tmp/halvoran-device-test/";
        strUnitDataFile = "tempsz.pp";
        library.window = fake.controls.window.handle();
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
        fake.form.btnDeviceEraser_Click();
        fake.form.btnProgram_Click();
    }
    Journal& journal() { return fake.controls.LogList.items; }

    TethraDouble library;
    FakeForm fake;
};

TEST_F(DeviceSequences, EverythingSucceeds)
{
    runBoth();
    EXPECT_EQ(journal(), (Journal{"Success", "10000000", "Success", "Success", "Size: 2048", "Size: 2800", "Success"}));
    EXPECT_EQ(library.calls, (Journal{"SendGeneralMessage", "SendDeviceMessage(10,0,0)", "GetLastSuccessBuffer",
                                      "SendGeneralMessage", "SetCodeSize", "SendDeviceMessage(13,0,0)",
                                      "SendDeviceMessage(14,0,0)", "GetLastSuccessBuffer", "GetLastSuccessBuffer"}));
    EXPECT_EQ(library.lastCodeSizePath, "/tmp/halvoran-device-test/tempsz.pp");
}

TEST_F(DeviceSequences, TheRecordIsVendorRequest11WithIndex18)
{
    fake.form.btnDeviceEraser_Click();
    std::array<std::uint8_t, 82> expected{};
    expected[0] = 0x40;
    expected[1] = 11;
    expected[4] = 0x12;
    EXPECT_EQ(library.lastRequest, expected) << "value 0, index 0x12, length 0, the rest zero";
}

TEST_F(DeviceSequences, AFailedStepIsJournaledAndTheRestStillRuns)
{
    const struct {
        const char* reason;
        std::set<std::string> failing;
        std::map<std::int32_t, std::int32_t> messageResults;
        Journal journal;
    } cases[] = {
        {"the erase request fails in both methods", {"SendGeneralMessage"}, {},
         {"Fail", "10000000", "Fail", "Success", "Size: 2048", "Size: 2800", "Success"}},
        {"message 10 fails: no pull", {}, {{10, -1}},
         {"Success", "Fail", "Success", "Success", "Size: 2048", "Size: 2800", "Success"}},
        {"the length announcement fails", {"SetCodeSize"}, {},
         {"Success", "10000000", "Success", "Fail", "Size: 2048", "Size: 2800", "Success"}},
        {"message 13 leaves a trace only when it fails", {}, {{13, -1}},
         {"Success", "10000000", "Success", "Success", "Fail", "Size: 2048", "Size: 2800", "Success"}},
        {"the transfer fails", {}, {{14, 1}},
         {"Success", "10000000", "Success", "Success", "Size: 2048", "Size: 2800", "Fail"}},
        {"only the low 16 bits of a device message count", {}, {{10, 0x10000}, {13, 0x7FFF0000}, {14, -65536}},
         {"Success", "10000000", "Success", "Success", "Size: 2048", "Size: 2800", "Success"}},
    };
    for (const auto& c : cases) {
        journal().clear();
        library.failing = c.failing;
        library.messageResults = c.messageResults;
        runBoth();
        EXPECT_EQ(journal(), c.journal) << c.reason;
    }
}

TEST_F(DeviceSequences, AnEmptyResultBufferJournalsTheLastResultAgain)
{
    fake.form.btnDeviceEraser_Click();
    library.onDeviceMessage = nullptr; // message 10 leaves nothing this time
    fake.form.btnDeviceEraser_Click();
    EXPECT_EQ(journal(), (Journal{"Success", "10000000", "Success", "10000000"}));
}

} // namespace
