/*
 * Checks the path from the journal to a decoded serial, and the timer tick that drives it.
 * FindSerialCandidate picks an entry from the journal, IsEncodedSerial says whether it can be
 * decoded, and DecodeSerial turns it into the text that ends up in strSerial. The WatchTick tests
 * call tmrGo_Timer on a form with fake controls, and judge it by the order of lines in a shared
 * trace. They also set and read program globals such as intLanguage and blnErrorShown, so a test
 * must give these a value before it relies on them.
 */
#include "frmMainWatch.h"

#include "WebDownload.h"
#include "WindowProc.h"
#include "form_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace updater;
using testsupport::FakeListBox;
using Outcome = SerialScan::Outcome;

namespace {

struct ScanCase {
    const char* reason;
    FakeListBox journal;
    Outcome outcome;
    std::string candidate;
    // Counted from 0 in the journal, and -1 when the serial was found without such an entry. With
    // a second open at entry 5, the expected value is 5 and not 0.
    int unitOpen = -1; // the "Port Open OK" the unit's presence checks start after
};

TEST(SerialScan, TheNewestMatchingEntryDecides)
{
    // The journal is listed oldest first and judged from its newest entry back. Two rules name a
    // serial: eight characters followed by 00, or the entry three places after Port Open OK. With
    // 01 at the end the first rule does not apply, so the open at 0 points to 0 + 3 = 3, the same
    // serial. With a second open at 5, entry 8 does not exist yet: the result is a candidate with
    // empty text, and the older serial at 3 is not used.
    const ScanCase cases[] = {
        {"an empty journal", {}, Outcome::None, ""},
        {"the usual identity read: the shape rule finds the serial before Port Open OK",
         {"Port Open OK", "11", "22", "0c410517", "00"},
         Outcome::Candidate,
         "0c410517",
         0},
        {"request 2 other than 00: Port Open OK names the same entry",
         {"Port Open OK", "11", "22", "0c410517", "01"},
         Outcome::Candidate,
         "0c410517",
         0},
        {"Fail as the newest entry", {"Port Open OK", "11", "22", "0c410517", "Fail"}, Outcome::Fail, ""},
        {"Fail newer than the serial", {"Port Open OK", "11", "22", "0c410517", "00", "Fail"}, Outcome::Fail, ""},
        {"Fail older than a valid serial is ignored",
         {"Port Open OK", "Fail", "22", "0c410517", "00"},
         Outcome::Candidate,
         "0c410517",
         0},
        {"eight characters and 00 without Port Open OK",
         {"Size: 2048", "0c410517", "00", "Success"},
         Outcome::Candidate,
         "0c410517",
         -1},
        {"a tick between Port Open OK and the serial: no entry three places on",
         {"Port Open OK", "11", "22"},
         Outcome::Candidate,
         "",
         0},
        {"a newer open hides an older serial",
         {"Port Open OK", "11", "22", "0c410517", "00", "Port Open OK", "11"},
         Outcome::Candidate,
         "",
         5},
        {"an unplug and replug before the tick: the second open is the unit's",
         {"Port Open OK", "11", "22", "0c410517", "00", "Device is removed", "Port Open OK", "11", "22", "0c410517",
          "00"},
         Outcome::Candidate,
         "0c410517",
         6},
        {"a unit that could not be opened before this one",
         {"Port Open Error", "Device is removed", "Port Open OK", "11", "22", "0c410517", "00"},
         Outcome::Candidate,
         "0c410517",
         2},
        {"the newest entry has no follower to be 00", {"0c410517"}, Outcome::None, ""},
        {"the follower must be exactly 00", {"0c410517", "000"}, Outcome::None, ""},
        {"only the exact words steer", {"fail", "Port open OK", "Device is removed"}, Outcome::None, ""},
    };
    for (const ScanCase& c : cases) {
        const SerialScan scan = FindSerialCandidate(c.journal);
        EXPECT_EQ(scan.outcome, c.outcome) << c.reason;
        EXPECT_EQ(scan.candidate, c.candidate) << c.reason;
        // Rows with None or Fail leave unitOpen at its default, so the index is compared for
        // candidates alone.
        if (c.outcome == Outcome::Candidate) {
            EXPECT_EQ(scan.unitOpenIndex, c.unitOpen) << c.reason;
        }
    }
}

TEST(SerialScan, EightCharactersMeansCharactersNotBytes)
{
    // Eight Korean characters are 24 bytes of UTF-8; eight bytes of them are not eight characters.
    const FakeListBox korean{"가나다라마바사아", "00"};
    // The scan asks for length and not for hex digits, so a word like this still becomes a
    // candidate. Refusing it is left to IsEncodedSerial.
    EXPECT_EQ(FindSerialCandidate(korean).candidate, "가나다라마바사아");
    const FakeListBox shortKorean{"가나다라", "00"};
    EXPECT_EQ(FindSerialCandidate(shortKorean).outcome, Outcome::None) << "four characters, twelve bytes";
}

TEST(SerialNumber, OnlyEightHexDigitsCanBeDecoded)
{
    EXPECT_TRUE(IsEncodedSerial("0c410517"));
    EXPECT_TRUE(IsEncodedSerial("0C41AbFf"));
    // In turn: nothing, seven digits, nine digits, a letter past f, and two texts of the right
    // length with i and l or a space among the digits.
    for (const char* bad : {"", "0c41051", "0c4105170", "0c41051g", "Fail0000", "0c41 517"}) {
        EXPECT_FALSE(IsEncodedSerial(bad)) << bad;
    }
}

TEST(SerialNumber, HexPairToDecReadsEitherCase)
{
    // The first digit counts 16 and the second 1: 41 gives 4 * 16 + 1 = 65, and G0 gives 16 * 16 =
    // 256. A result is thus within 0 to 255 only for digits that IsEncodedSerial accepts.
    const std::pair<const char*, const char*> cases[] = {
        {"0c", "12"},  {"0C", "12"},  {"00", "0"},   {"41", "65"},
        {"a0", "160"}, {"ff", "255"}, {"FF", "255"}, {"G0", "256"}, // letters past F are not refused: G counts 16
    };
    for (const auto& [pair, decimal] : cases) {
        EXPECT_EQ(HexPairToDec(pair), decimal) << pair;
    }
}

TEST(SerialNumber, DecodingTable)
{
    // The second pair is a character code and the other three are numbers. 0c410517 splits into 0c
    // = 12, 41 = 65 = A, 05 = 05 and 17 hex = 23, which gives 12A0523. The last two numbers are
    // filled up to two digits, the first is not; two is a minimum, so ff still takes three.
    const struct {
        const char* encoded;
        const char* serial;
        const char* reason;
    } cases[] = {
        {"0c410517", "12A0523", "the worked example"},
        {"00410517", "0A0523", "a first pair 00 is one digit"},
        {"0c410017", "12A0023", "a third pair 00 is two digits"},
        {"0c410500", "12A0500", "a fourth pair 00 is two digits"},
        {"0C4A0B1F", "12J1131", "capital letters"},
        {"ff61ffff", "255a255255", "the largest pairs take three digits"},
        {"0ce90517", "12é0523", "a code above 127 is an ANSI character"},
        {"0c800517", "12€0523", "0x80 is the euro sign in the ANSI code page"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeSerial(c.encoded), c.serial) << c.reason;
    }
}

// The tick on the main window.
class WatchTick : public FormTest {
protected:
    // tethra and HookWindow get the same window handle, because the run test posts a text through
    // tethra and expects it in this form's journal. The timer starts enabled, so a tick that
    // leaves it off would show.
    void SetUp() override
    {
        FormTest::SetUp();
        tethra->window = controls().window.handle();
        HookWindow(controls().window.handle());
        PrepareWorkingFiles();
        controls().tmrGo.setEnabled(true);
    }

    // Replaces the whole journal, oldest entry first. Setting the items directly adds no line to
    // the trace.
    void journal(std::initializer_list<std::string> entries) { controls().LogList.items = entries; }
};

TEST_F(WatchTick, AFailAdvisesSwitchingOffAndEmptiesTheJournal)
{
    // Language 4 has no advice of its own and falls back to the English text.
    const std::pair<std::int16_t, const char*> advice[] = {
        {0, "Switch the Halvoran off and back on..."},
        {1, "Veuillez éteindre puis rallumer le Halvoran..."},
        {2, "Zet uw Halvoran uit en vervolgens weer aan..."},
        {4, "Switch the Halvoran off and back on..."},
    };
    // Puts the window out of sight first, since the tick is then expected to use a tray
    // notification. Clearing the trace afterwards keeps the lines of this call out of the checks.
    form().SysTrayWait();
    controls().trace.clear();
    for (const auto& [language, text] : advice) {
        intLanguage = language;
        journal({"Port Open OK", "11", "22", "0c410517", "Fail"});
        // Set on purpose, so that the False expected below can only come from the tick.
        blnErrorShown = True;
        controls().tray.calls.clear();
        form().tmrGo_Timer();
        EXPECT_EQ(controls().lblStatus.text(), text);
        ASSERT_EQ(controls().tray.calls.size(), 1u) << "the window is out of sight: a notification says it";
        EXPECT_EQ(controls().tray.calls[0].data.info, text);
        // The notification must come just before the clearing, and the clearing last. If Fail
        // stayed in the journal, the next tick would find it again and repeat the advice.
        EXPECT_EQ(controls().trace.back(), "journal cleared");
        EXPECT_EQ(controls().trace.end()[-2], std::string("notify: ") + text);
        EXPECT_TRUE(controls().LogList.items.empty());
        EXPECT_TRUE(controls().tmrGo.enabled()) << "polling goes on";
        EXPECT_EQ(blnErrorShown, False);
    }
    // The trace is not cleared between languages, so this count covers all four ticks.
    EXPECT_EQ(std::count(controls().trace.begin(), controls().trace.end(), "tray: updating"), 0)
        << "no run was started";
    EXPECT_FALSE(controls().window.visible());
    EXPECT_TRUE(controls().events.pumpedFor.empty());
}

TEST_F(WatchTick, ACandidateNotYetWellFormedWaitsForALaterTick)
{
    // The first journal gives an empty candidate, as entry 3 is still to come. In the second,
    // Fail0517 has eight characters and is followed by 00, but i and l are not hex digits. In both
    // cases the journal must stay as it is, so that later entries can complete it.
    for (const auto& entries : {std::vector<std::string>{"Port Open OK", "11"},
                                std::vector<std::string>{"Port Open OK", "11", "22", "Fail0517", "00"}}) {
        controls().LogList.items = entries;
        form().tmrGo_Timer();
        EXPECT_EQ(controls().LogList.items, entries);
        EXPECT_TRUE(controls().tmrGo.enabled());
    }
    EXPECT_TRUE(controls().trace.empty()) << "nothing changed";
    EXPECT_TRUE(controls().tray.calls.empty());
}

// The run itself fails here (nothing answers at the update address), which is enough to see
// the loop around it: how it starts, what it shows, and how it goes back to waiting.
TEST_F(WatchTick, ASerialStartsOneRunAndTheLoopGoesBackToWaiting)
{
    journal({"Port Open OK", "11", "22", "0c410517", "00"});
    std::vector<bool> goEnabledDuringWaits;
    bool removalSent = false;
    // Runs inside the form's waits, which makes it the place to see the timer's state and to let
    // something happen in the middle of a run.
    controls().events.onPump = [&] {
        goEnabledDuringWaits.push_back(controls().tmrGo.enabled());
        // The unit is unplugged during the pause after the result.
        const auto& trace = controls().trace;
        // Waits for the clearing, so that the message arrives after it; the flag keeps later pumps
        // from posting it again.
        if (!removalSent && std::find(trace.begin(), trace.end(), "journal cleared") != trace.end()) {
            removalSent = true;
            tethra->post("Device is removed");
        }
    };
    form().tmrGo_Timer();

    EXPECT_EQ(strSerial, "12A0523");
    const auto& trace = controls().trace;
    const std::vector<std::string> milestones = {
        "tray: updating",
        "status: Please wait....\\nconnecting to Halvoran",
        "progress: 5",
        "status: Halvoran s/n : 12A0523",
        "status: Update failed, Reconnect Halvoran",
        "notify: Update failed, Reconnect Halvoran",
        "journal cleared",
        "journal: Device is removed",
        "tray tip: Last update: failed, 14:02",
        "tray: waiting",
    };
    auto at = trace.begin();
    for (const std::string& milestone : milestones) {
        // Each search starts where the last one stopped. Other lines may stand between two
        // milestones, but one that comes too early is not found.
        at = std::find(at, trace.end(), milestone);
        ASSERT_NE(at, trace.end()) << "missing or out of order: " << milestone;
    }
    const auto& waits = controls().events.pumpedFor;
    ASSERT_GE(waits.size(), 3u);
    // The recorded wait is one more than the pause itself: 1000 ms shows as 1001.
    EXPECT_EQ(waits[0], 1001u) << "1000 ms before the serial shows";
    EXPECT_EQ(waits[1], 2001u) << "2000 ms with the serial shown";
    EXPECT_EQ(waits.back(), 7001u) << "7000 ms with the result shown";
    EXPECT_TRUE(std::none_of(goEnabledDuringWaits.begin(), goEnabledDuringWaits.end(), [](bool on) { return on; }))
        << "the tick can never run twice at once";
    EXPECT_TRUE(controls().tmrGo.enabled());
    // The removal came after the journal was cleared, so finding it here also shows that the
    // journal is not cleared a second time when the pause ends.
    EXPECT_EQ(controls().LogList.items, std::vector<std::string>{"Device is removed"})
        << "what arrives during the pause stays for the next tick";
    EXPECT_FALSE(controls().window.visible()) << "hidden again after the pause";
    EXPECT_EQ(controls().prgb1.value(), 0.0f);
    EXPECT_EQ(controls().tray.icons.at(1).tip, "Last update: failed, 14:02") << "the result stays in the tip";

    // The tip keeps it through later waits, until the next unit arrives.
    form().SysTrayWait();
    EXPECT_EQ(controls().tray.icons.at(1).tip, "Last update: failed, 14:02");
    // Starting an update drops the kept result. No run has finished since, so the wait that
    // follows shows the plain waiting text.
    form().SysTrayUpdating();
    EXPECT_EQ(controls().tray.icons.at(1).tip, "Updating Halvoran. Please Wait..");
    form().SysTrayWait();
    EXPECT_EQ(controls().tray.icons.at(1).tip, "Waiting for Halvoran..");
}

// Before the erase nothing of the unit is at stake: Exit ends the run at once, as a signal does.
TEST_F(WatchTick, ExitBeforeTheEraseEndsTheRunAtOnce)
{
    // Carries the exit code out of the tick. It is not derived from std::exception, so a handler
    // for that type on the way up would not stop it.
    struct Ended {
        int code;
    };
    journal({"Port Open OK", "11", "22", "0c410517", "00"});
    // Throwing stands in for the end of the process: control leaves tmrGo_Timer at the point where
    // Exit was handled, and no later step of the run can happen.
    form().SetEndProgramHandler([](int code) { throw Ended{code}; });
    // Exit is clicked from within a wait, while the tick is still on the call stack.
    controls().events.onPump = [&] { form().mnuMainExit_Click(); };

    try {
        form().tmrGo_Timer();
        ADD_FAILURE() << "the run went on after Exit";
    } catch (const Ended& ended) {
        EXPECT_EQ(ended.code, 0);
    }
    // One unload exactly: Exit must close the window, and must not do so twice.
    EXPECT_EQ(controls().window.unloads, 1);
    EXPECT_TRUE(tethra->calls.empty()) << "nothing was asked of the unit";
}

} // namespace
