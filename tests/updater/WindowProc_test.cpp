/*
 * Sends messages to a hooked fake window and checks where they end up. A text message makes the
 * window procedure fetch the library's success buffer and add the text to the log list; a device
 * change is handed to the library; both then go on to the window's own procedure, whose result is
 * the answer. The library double and the fake form record what reaches them, so the tests can
 * check order as well as content. Hooking must come before sending, and unloading the form or
 * destroying the window ends the relay.
 */
#include "WindowProc.h"

#include "fake_controls.h"
#include "tethra_double.h"

#include "platform/code_pages.h"
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <thread>

using namespace updater;
using testsupport::FakeForm;
using testsupport::TethraDouble;

namespace {

using Journal = std::vector<std::string>;

// Joins the library double to the fake form's window and hooks that window before each test. The
// form is declared last and is therefore destroyed first, while the library double still exists.
class Relay : public ::testing::Test {
protected:
    void SetUp() override
    {
        library.window = window();
        HookWindow(window());
    }

    platform::WindowHandle window() { return fake.controls.window.handle(); }
    // A reference to the live list, so each call shows the entries as they are at that moment.
    Journal& journal() { return fake.controls.LogList.items; }

    TethraDouble library;
    FakeForm fake;
};

TEST_F(Relay, EachTextIsJournaledUpToItsEnd)
{
    // The longest text goes first: leftovers in a reused buffer would show up behind the shorter
    // texts that follow.
    const std::string longest(29, 'x');
    library.post(longest);
    library.post("Port Open OK");
    library.post("00");
    EXPECT_EQ(journal(), (Journal{longest, "Port Open OK", "00"}))
        << "a 29-byte text comes whole; a shorter one carries nothing of the one before";
}

TEST_F(Relay, AnEmptySuccessBufferJournalsTheLastTextAgain)
{
    library.post("Device is removed");
    // Sent without a new text, so the buffer the relay fetches is empty and the text of the
    // previous message is what gets journaled.
    platform::sendMessage(window(), kLibraryTextMessage, 0, 0);
    EXPECT_EQ(journal(), (Journal{"Device is removed", "Device is removed"}));
}

TEST_F(Relay, KoreanTextsArriveInTheJournalReadable)
{
    const std::string korean = "포트가 이미 열려 있습니다";
    // The library delivers its texts in code page 949, while the journal holds UTF-8.
    library.post(platform::utf8ToCp949(korean));
    EXPECT_EQ(journal(), Journal{korean});
}

TEST_F(Relay, EveryMessageGoesOnToTheWindowsOwnProcedure)
{
    // A value the relay would not produce itself, so getting 77 back shows that the own
    // procedure's result was returned.
    fake.controls.window.ownProcedureResult = 77;
    EXPECT_EQ(platform::sendMessage(window(), kLibraryTextMessage, 0, 0), 77);
    EXPECT_EQ(platform::sendMessage(window(), 0x0200, 3, 4), 77);
    ASSERT_EQ(fake.controls.window.ownProcedureMessages.size(), 2u);
    EXPECT_EQ(fake.controls.window.ownProcedureMessages[1].message, 0x0200u);
    EXPECT_EQ(fake.controls.window.ownProcedureMessages[1].wParam, 3u);
    EXPECT_EQ(fake.controls.window.ownProcedureMessages[1].lParam, 4);
}

TEST_F(Relay, DeviceChangesGoToTheLibraryFirstThenToTheWindow)
{
    // Starts at 99 so that a callback that never ran cannot pass for the expected 0.
    std::size_t seenByWindowBefore = 99;
    library.onDeviceChange = [&](std::uint32_t, std::intptr_t) {
        seenByWindowBefore = fake.controls.window.ownProcedureMessages.size();
    };
    // Wider than 32 bits on purpose: a cut to 32 bits would lose the leading 0x7fff.
    const platform::LParam broadcast = 0x7fff12345678;
    platform::sendMessage(window(), platform::WM_DEVICECHANGE, 0x8004, broadcast);

    EXPECT_EQ(library.calls, (Journal{"DeviceChangeNotification(32772," + std::to_string(broadcast) + ")"}))
        << "the pointer-sized record address arrives unchanged";
    EXPECT_EQ(seenByWindowBefore, 0u);
    ASSERT_EQ(fake.controls.window.ownProcedureMessages.size(), 1u);
    EXPECT_EQ(fake.controls.window.ownProcedureMessages[0].message, platform::WM_DEVICECHANGE);
}

TEST_F(Relay, AnotherWindowIsAnsweredWithZeroAndNotPassedOn)
{
    fake.controls.window.ownProcedureResult = 77;
    // The buffer is filled so that a wrongly handled message would leave an entry in the journal.
    library.successBuffer = "Port Open OK";
    // Called directly with a handle that was not hooked. The answer must be 0, not the 77 that the
    // own procedure would give.
    EXPECT_EQ(SubclassProc(window() + 1000, kLibraryTextMessage, 0, 0), 0);
    EXPECT_EQ(SubclassProc(window() + 1000, platform::WM_DEVICECHANGE, 0x8000, 0), 0);
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(library.calls.empty());
    EXPECT_TRUE(fake.controls.window.ownProcedureMessages.empty());
}

TEST_F(Relay, AfterUnloadTextsAreLost)
{
    fake.form.Form_Unload();
    library.post("Port Open OK");
    EXPECT_FALSE(WindowHooked());
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(library.successBuffer, "Port Open OK") << "nobody pulled it";
    EXPECT_EQ(fake.controls.window.ownProcedureMessages.size(), 1u) << "the window's own procedure still gets it";
    fake.form.Form_Unload(); // unhooking twice does nothing
    EXPECT_FALSE(WindowHooked());
}

TEST_F(Relay, DestroyUnhooksAndStillReachesTheWindow)
{
    platform::sendMessage(window(), WM_DESTROY, 0, 0);
    EXPECT_FALSE(WindowHooked());
    // Checked before the post below, which would add a second message to the list.
    ASSERT_EQ(fake.controls.window.ownProcedureMessages.size(), 1u);
    EXPECT_EQ(fake.controls.window.ownProcedureMessages[0].message, WM_DESTROY);
    library.post("Port Open OK");
    EXPECT_TRUE(journal().empty());
}

TEST_F(Relay, ATextFromTheLibrarysThreadWaitsForTheWindowsThread)
{
    std::thread reader([&] { library.post("Port Open OK"); });
    // The messages are handled on this thread, so it has to dispatch them while the other one
    // posts. The limit keeps a lost message from hanging the test.
    const bool arrived = platform::dispatchUntil([&] { return !journal().empty(); }, 10'000);
    // Joined before the assertion, which leaves the function on failure: destroying a thread that
    // is still joinable would terminate the program.
    reader.join();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(journal(), Journal{"Port Open OK"});
}

} // namespace

namespace {

// An export that cannot be bound when a message comes has no handler above the window
// procedure: the program shows the failure and ends, rather than letting it escape.
TEST_F(Relay, AnExportThatCannotBeBoundEndsTheProgramWithItsError)
{
    // The missing export is named before install, so the double that gets installed already lacks
    // it.
    library.missing = {"DeviceChangeNotification"};
    library.install();
    EXPECT_THROW(platform::sendMessage(window(), platform::WM_DEVICECHANGE, 0x8000, 0),
                 testsupport::ProgramEndedByForm);
    ASSERT_EQ(fake.controls.boxes.shown.size(), 1u);
    EXPECT_EQ(fake.controls.boxes.shown[0].icon, MessageIcon::Critical);
    EXPECT_NE(fake.controls.boxes.shown[0].text.find("DeviceChangeNotification"), std::string::npos);
}

} // namespace
