// Whole update runs: the main window on fakes, the bridge library's double, time that moves
// only when the program waits, and a small server on the loopback address with a chosen answer.
// Each run is driven the way the watch loop drives it.

#include "WebDownload.h"
#include "frmMain.h"
#include "program_state.h"

#include "fake_controls.h"
#include "settings_file_fixture.h"
#include "tethra_double.h"

#include <httplib.h>

#include "loopback_ports.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace updater;
using testsupport::FakeForm;
using testsupport::TethraDouble;
namespace fs = std::filesystem;

namespace {

// One record per line; the unit gets 01 02 03 04 05 06 07 08 09 0A 0B 00 0C 0D for each.
constexpr const char* kDataAnswer = "1,2,3,4,5,6,7,8,9,10,11,12,13\r\n1,2,3,4,5,6,7,8,9,10,11,12,13\r\n";
// The length is given because the zero in twelfth place would otherwise end the string after
// eleven bytes. The data answer has two lines, so a unit programmed in full holds this twice, 28
// bytes.
const std::string kRecord("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x00\x0c\x0d", 14);
constexpr const char* kDataDownloadedText = "Data downloaded, \r\nplease wait while the data is saved.";
constexpr const char* kFailureText = "Update failed, Reconnect Halvoran";
constexpr const char* kSuccessText =
    "Download complete, please disconnect the Halvoran from the PC. The software will close automatically. ";

// Answers every update request with one chosen body, on a thread of its own.
class AnswerServer {
public:
    explicit AnswerServer(std::string body) : body_(std::move(body))
    {
        // The handler runs on the server's thread. It reads body_, which does not change after
        // construction, and so needs no lock. The count goes up before the answer is filled in, so
        // a test that sees it above zero may still be in the middle of the download.
        server_.Get("/HalvoranCheck.cfm", [this](const httplib::Request&, httplib::Response& response) {
            ++requests;
            response.set_content(body_, "text/plain");
        });
        // Listening from here on: a request made before the thread runs waits in the queue.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~AnswerServer()
    {
        // stop() makes the listening call return, so the join can end. The other way round the
        // join would wait without end, and a thread destroyed unjoined would terminate the test
        // program.
        server_.stop();
        thread_.join();
    }
    std::string address() const
    {
        std::string address = "http://127.0.0.1:";
        address += std::to_string(port_);
        return address;
    }

    // Atomic, as the server's thread counts while the test's thread reads it, in some tests at
    // every pump.
    std::atomic<int> requests{0};

private:
    std::string body_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// A loopback address that nobody listens on: the connection is refused.
std::string RefusedAddress()
{
    std::string url = "http://127.0.0.1:";
    url += std::to_string(testsupport::ClosedLoopbackPort());
    return url;
}

// Binary mode leaves zero bytes and CR LF as they are. A file that cannot be opened gives an empty
// string, so compare with known content or check that the file exists.
std::string ContentOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Plays the watch loop around RunUpdate: it sets the globals that a run reads, starts the run,
// asks for the verdict and shows the outcome. The form and the library's double are new for each
// test, while the globals and environment variables outlive it and are set again in SetUp.
class UpdateRun : public SettingsFileTest {
protected:
    void SetUp() override
    {
        // The base goes first because the working folder is placed under its folder_. no_proxy
        // keeps a proxy set in the machine's environment from taking the requests meant for the
        // loopback server.
        SettingsFileTest::SetUp();
        ::setenv("HALVORAN_WORK_DIR", (folder_ / "work").c_str(), 1);
        ::setenv("no_proxy", "127.0.0.1", 1);
        intLanguage = 0;
        lngFileSize = 120000;
        strSerial = "12A0523";
        PrepareWorkingFiles();
        // What the library journaled when the unit came: index 0 is never judged.
        form.controls.LogList.items = {"Port Open OK", "01", "02", "0c410517", "00"};
        // Message 10 belongs to the erase, and its hook fills the buffer that is read back
        // afterwards. At message 14 the data file is read at once, since a successful run deletes
        // it before returning. A test that sets its own hook replaces both parts.
        tethra.onDeviceMessage = [this](std::int32_t message) {
            if (message == 10)
                tethra.successBuffer = "10000000";
            if (message == 14)
                programmed = ContentOf(tethra.lastCodeSizePath);
        };
    }
    void TearDown() override
    {
        ::unsetenv("HALVORAN_WORK_DIR");
        ::unsetenv("HALVORAN_UPDATE_URL");
        SettingsFileTest::TearDown();
    }

    void serveFrom(const std::string& address) { ::setenv("HALVORAN_UPDATE_URL", address.c_str(), 1); }

    // The watch loop's side up to its verdict: true when the run succeeded. The unit's own
    // "Port Open OK" is at `unitOpen` in the journal.
    bool run(int unitOpen = 0)
    {
        // Flags left by an earlier run in the same test would spoil this one. The verdict starts
        // as True and the run has to clear it on failure, so it must be set before RunUpdate. The
        // 5 becomes the first value of the bar's history.
        blnErrorShown = False;
        form.form.SetProgress(5);
        blnUpdateOK = True;
        intUnitOpenIndex = unitOpen;
        RunUpdate();
        // Comes after the run and before the verdict is read, so that a unit lost on the way can
        // still turn the result into a failure.
        CheckUnitPresent();
        return blnUpdateOK != False;
    }
    // The rest of the watch loop's side: the outcome shown, the working files cleared.
    void showOutcome(bool succeeded) { succeeded ? ShowUpdateSuccess() : ShowUpdateFailure(); }

    std::vector<float> bar() const { return form.controls.prgb1.history; }
    // The bar from the end of the download on.
    std::vector<float> barAfterDownload() const
    {
        // Starts at the first 70. If the bar never got there, find() gives the end and the result
        // is empty.
        const auto& history = form.controls.prgb1.history;
        return {std::find(history.begin(), history.end(), 70.0f), history.end()};
    }
    // Any call into the library counts as touching the unit, even one that would change nothing on
    // it.
    bool unitTouched() const { return !tethra.calls.empty(); }
    fs::path downloadFile() const { return strTempFolder + strDownloadFile; }
    fs::path unitDataFile() const { return strTempFolder + strUnitDataFile; }
    // Looks through all the texts the label has had, as a text shown for a moment is overwritten
    // by the next.
    bool labelEverShowed(const std::string& text) const
    {
        const auto& history = form.controls.lblStatus.history;
        return std::find(history.begin(), history.end(), text) != history.end();
    }

    FakeForm form;
    TethraDouble tethra;
    // The bytes in the data file at message 14. It stays empty when the program step was not
    // reached, which is what the failure tests rely on.
    std::string programmed;
};

TEST_F(UpdateRun, ACompleteRunErasesProgramsAndCountsUpTo100)
{
    AnswerServer server(kDataAnswer);
    serveFrom(server.address());

    ASSERT_TRUE(run());

    EXPECT_EQ(server.requests, 1);
    // The first three calls are the erase and its read-back, the last four the programming. The
    // later tests expect a shortened form of this list, depending on where the run stops.
    const std::vector<std::string> erasedThenProgrammed = {
        "SendGeneralMessage", "SendDeviceMessage(10,0,0)", "GetLastSuccessBuffer",      "SendGeneralMessage",
        "SetCodeSize",        "SendDeviceMessage(13,0,0)", "SendDeviceMessage(14,0,0)",
    };
    EXPECT_EQ(tethra.calls, erasedThenProgrammed);
    EXPECT_EQ(programmed, kRecord + kRecord);
    EXPECT_EQ(tethra.lastCodeSizePath, unitDataFile().string());
    EXPECT_FALSE(fs::exists(unitDataFile())) << "gone before the count to 100";
    EXPECT_FALSE(fs::exists(downloadFile()));

    const std::vector<float> history = bar();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.front(), 5);
    const std::vector<float> end = barAfterDownload();
    // Cuts the tail that starts at 70 off the history. The cast makes the size signed, as iterator
    // arithmetic expects. What is left is the download's share, which has to stay between 5 and
    // 65.
    const auto downloadBand = std::vector<float>(history.begin(), history.end() - static_cast<long>(end.size()));
    for (float value : downloadBand)
        EXPECT_TRUE(value >= 5 && value <= 65) << value;
    // 70 follows the download, 80 and 85 follow before the erase is judged, and from 90 on the bar
    // counts in ones. A run that stops early leaves a shorter list, which shows how far it came.
    EXPECT_EQ(end, (std::vector<float>{70, 80, 85, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100}));
    EXPECT_EQ(form.controls.lblStatus.text(), kDataDownloadedText);

    showOutcome(true);
    EXPECT_EQ(form.controls.lblStatus.text(), kSuccessText);
    // Showing the outcome also takes the verdict back, so that success is not carried into what
    // comes next.
    EXPECT_EQ(blnUpdateOK, False);
}

TEST_F(UpdateRun, TheProgramStepWaitsASecondAfterTheErase)
{
    AnswerServer server(kDataAnswer);
    serveFrom(server.address());
    std::uint32_t erasedAt = 0;
    std::uint32_t programmedAt = 0;
    // Takes the place of the fixture's hook. Messages 13 and 14 both write programmedAt, so the
    // time of 14 is the one kept.
    tethra.onDeviceMessage = [&](std::int32_t message) {
        (message == 10 ? erasedAt : programmedAt) = form.controls.clock.now;
    };

    ASSERT_TRUE(run());
    EXPECT_GE(programmedAt - erasedAt, 1000u);
}

TEST_F(UpdateRun, AUnitRemovedDuringTheDownloadIsNeverErased)
{
    AnswerServer server(kDataAnswer);
    serveFrom(server.address());
    // The library's text reaches the journal on the window's thread, at a pump once the server
    // has had the request.
    form.controls.events.onPump = [&] {
        // The second condition journals the removal once, though pumps go on. The journal starts
        // with entries, so back() has one to read.
        if (server.requests > 0 && form.controls.LogList.items.back() != "Device is removed")
            form.form.Journal("Device is removed");
    };

    EXPECT_FALSE(run());

    EXPECT_EQ(server.requests, 1);
    EXPECT_FALSE(unitTouched());
    EXPECT_EQ(ContentOf(downloadFile()), kDataAnswer) << "downloaded to its end, then left uncleaned";
    // The bar stops at 70: the removal is noticed after the download and before the data is
    // converted for the unit.
    EXPECT_EQ(barAfterDownload(), std::vector<float>{70});
    EXPECT_FALSE(labelEverShowed(kDataDownloadedText));

    showOutcome(false);
    EXPECT_EQ(form.controls.lblStatus.text(), kFailureText);
    EXPECT_FALSE(fs::exists(downloadFile()));
}

TEST_F(UpdateRun, TheServersMessageIsShownLineByLineAndTheUnitLeftAlone)
{
    // Covers the tidying of lines: spaces and TABs go from both ends, the empty line in the middle
    // stays, and a heading is put in front.
    AnswerServer server("  Serial 12A0523 is not known\r\n\r\n\tPlease call Brelloway  \r\n");
    serveFrom(server.address());

    const std::uint32_t before = form.controls.clock.now;
    EXPECT_FALSE(run()) << "an answer-error status fails the run";

    EXPECT_FALSE(unitTouched());
    EXPECT_EQ(form.controls.lblStatus.text(),
              "*** An Error has occurred ***\r\nSerial 12A0523 is not known\r\n\r\nPlease call Brelloway\r\n");
    // The message has to stay up for 7 seconds before the run returns, since the failure text
    // shown afterwards would replace it.
    EXPECT_GE(form.controls.clock.now - before, 7000u);
    EXPECT_EQ(barAfterDownload(), std::vector<float>{70});
    EXPECT_EQ(blnErrorShown, True);

    showOutcome(false);
    EXPECT_FALSE(fs::exists(unitDataFile()));
}

TEST_F(UpdateRun, AFailedEraseStopsBeforeTheProgramStepAndKeepsTheRecords)
{
    AnswerServer server(kDataAnswer);
    serveFrom(server.address());
    // The general message fails, yet message 10 is still sent and the buffer read. Only then does
    // the run give up, so the expected calls end with the read-back and not at the first failure.
    tethra.failing = {"SendGeneralMessage"};

    EXPECT_FALSE(run());

    EXPECT_EQ(tethra.calls,
              (std::vector<std::string>{"SendGeneralMessage", "SendDeviceMessage(10,0,0)", "GetLastSuccessBuffer"}));
    EXPECT_EQ(barAfterDownload(), (std::vector<float>{70, 80, 85}));
    // The converted records are still on disk after a failed run; showing the outcome is what
    // removes them.
    EXPECT_EQ(ContentOf(unitDataFile()), kRecord + kRecord);

    showOutcome(false);
    EXPECT_FALSE(fs::exists(unitDataFile()));
    EXPECT_EQ(form.controls.lblStatus.text(), kFailureText);
}

TEST_F(UpdateRun, AnErasedUnitIsProgrammedEvenWhenTheReadBackFails)
{
    AnswerServer server(kDataAnswer);
    serveFrom(server.address());
    // Here the general message succeeds and message 10 fails. The unit may be empty by then, so
    // stopping would leave it without data. The buffer is not read, and the programming goes on.
    tethra.messageResults[10] = -1;

    EXPECT_FALSE(run()) << "the failed read-back still fails the run";

    EXPECT_EQ(tethra.calls,
              (std::vector<std::string>{"SendGeneralMessage", "SendDeviceMessage(10,0,0)", "SendGeneralMessage",
                                        "SetCodeSize", "SendDeviceMessage(13,0,0)", "SendDeviceMessage(14,0,0)"}));
    EXPECT_EQ(programmed, kRecord + kRecord);
    // All the data was written, but the bar stays at 85: the count to 100 belongs to a run that
    // succeeded.
    EXPECT_EQ(barAfterDownload(), (std::vector<float>{70, 80, 85}));

    showOutcome(false);
    EXPECT_EQ(form.controls.lblStatus.text(), kFailureText);
    EXPECT_FALSE(fs::exists(unitDataFile()));
}

TEST_F(UpdateRun, AnErasedUnitThatWentAwayIsNotProgrammed)
{
    AnswerServer server(kDataAnswer);
    serveFrom(server.address());
    tethra.messageResults[10] = -1;
    // The removal reaches the journal at a pump of the wait between the two steps.
    form.controls.events.onPump = [&] {
        const auto& calls = tethra.calls;
        // calls must be tested for entries before back() is used. Message 10 as the last call
        // marks the wait between the two steps, so the removal cannot arrive earlier or later than
        // meant.
        if (!calls.empty() && calls.back() == "SendDeviceMessage(10,0,0)" &&
            form.controls.LogList.items.back() != "Device is removed")
            form.form.Journal("Device is removed");
    };

    EXPECT_FALSE(run());

    // The same failed read-back as in the test before, but the journal now shows the removal, and
    // that outweighs the need to fill an erased unit.
    EXPECT_EQ(tethra.calls, (std::vector<std::string>{"SendGeneralMessage", "SendDeviceMessage(10,0,0)"}));
}

// The last open keeps the library's handle: after another unit's arrival (or this one's again)
// the next request could reach a unit whose serial number nobody read. Once the last block is
// written, an arrival changes nothing the unit was given.
TEST_F(UpdateRun, AnOpenDuringTheRunEndsItBeforeTheNextRequestToTheUnit)
{
    const std::vector<std::string> erased = {"SendGeneralMessage", "SendDeviceMessage(10,0,0)", "GetLastSuccessBuffer"};
    const std::vector<std::string> programmedInFull = {
        "SendGeneralMessage", "SendDeviceMessage(10,0,0)", "GetLastSuccessBuffer",      "SendGeneralMessage",
        "SetCodeSize",        "SendDeviceMessage(13,0,0)", "SendDeviceMessage(14,0,0)",
    };
    // Download means after the server has had the request, the second means after the first
    // library call, and the third after the full list of calls.
    enum class When {
        Download,
        BetweenEraseAndProgram,
        AfterTheLastBlock
    };
    struct Case {
        const char* why;
        const char* opened; // what the library journals for the new open
        bool readBackFails; // an erased unit is otherwise programmed despite a failed read-back
        When when;
        std::vector<std::string> calls;
        bool succeeds;
    };
    const Case cases[] = {
        {"a second unit during the download", "Port Open OK", false, When::Download, {}, false},
        {"an open that failed during the download", "Port Open Error", false, When::Download, {}, false},
        {"a second unit between erase and program", "Port Open OK", false, When::BetweenEraseAndProgram, erased, false},
        {"... also when the read-back failed",
         "Port Open OK",
         true,
         When::BetweenEraseAndProgram,
         {"SendGeneralMessage", "SendDeviceMessage(10,0,0)"},
         false},
        {"a second unit after the last block", "Port Open OK", false, When::AfterTheLastBlock, programmedInFull, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        AnswerServer server(kDataAnswer);
        serveFrom(server.address());
        // The cases share one form and one double, so the journal, the calls and the programmed
        // bytes of the case before have to go. An old open left in the journal would fail the next
        // run from its start.
        form.controls.LogList.items = {"Port Open OK", "01", "02", "0c410517", "00"};
        tethra.calls.clear();
        programmed.clear();
        tethra.messageResults[10] = c.readBackFails ? -1 : 0;
        bool opened = false;
        // Set again for each case, because it refers to this round's server and flag. The flag
        // lets one open in, at the first pump that fits.
        form.controls.events.onPump = [&] {
            const auto& calls = tethra.calls;
            const bool now = c.when == When::Download    ? server.requests > 0
                : c.when == When::BetweenEraseAndProgram ? !calls.empty()
                                                         : calls.size() == programmedInFull.size();
            if (now && !opened) {
                opened = true;
                form.form.Journal(c.opened);
            }
        };

        EXPECT_EQ(run(), c.succeeds);

        // Without this a case could pass simply because the open never came.
        EXPECT_TRUE(opened);
        EXPECT_EQ(tethra.calls, c.calls);
        EXPECT_EQ(programmed, c.succeeds ? kRecord + kRecord : "") << "data fetched for one unit reached another";
    }
}

// What arrived before the unit's own open is an earlier unit's news and fails nothing.
TEST_F(UpdateRun, EntriesFromBeforeTheUnitsOpenDoNotFailIt)
{
    AnswerServer server(kDataAnswer);
    serveFrom(server.address());
    form.controls.LogList.items = {"Port Open OK",
                                   "01",
                                   "02",
                                   "Device is removed",
                                   "Port Open Error",
                                   "Device is removed",
                                   "Port Open OK",
                                   "01",
                                   "02",
                                   "0c410517",
                                   "00"};
    // The unit's own open is at index 6. The removals at 3 and 5 and the failed open at 4 lie
    // before it and must not count; judged from index 0 they would fail the run.
    EXPECT_TRUE(run(6));
    EXPECT_EQ(programmed, kRecord + kRecord);
}

// Thrown in place of ending the process. It unwinds out of RunUpdate, so the test can look at the
// state at the moment of the end.
struct ProgramEnded {
    int code;
};

// From the erase request to the last block the unit holds nothing whole: Exit or a termination
// signal then waits for the programming, and the window does not come back meanwhile.
class EndDuringProgramming : public UpdateRun, public ::testing::WithParamInterface<bool> {};

TEST_P(EndDuringProgramming, WaitsForTheLastBlock)
{
    const bool byExit = GetParam();
    AnswerServer server(kDataAnswer);
    serveFrom(server.address());
    form.controls.window.setVisible(true);
    std::vector<std::string> callsAtEnd;
    // The calls are copied here, at the end itself, to show which one came last. The throw keeps
    // the program from going on after the handler.
    form.form.SetEndProgramHandler([&](int code) {
        callsAtEnd = tethra.calls;
        throw ProgramEnded{code};
    });
    bool asked = false;
    form.controls.events.onPump = [&] {
        // Asks once, at the first pump after a library call. That falls between the erase and the
        // programming, when the end has to be held.
        if (asked || tethra.calls.empty())
            return;
        asked = true;
        if (byExit)
            form.form.mnuMainExit_Click();
        else
            EXPECT_TRUE(form.form.HoldEndWhileProgramming());
        EXPECT_EQ(form.controls.window.unloads, 0) << "not yet: the unit is erased";
        // An animation step normally brings a hidden window back. With the end asked for it must
        // not, although the timer goes on.
        form.form.tmrSysTrayAnim_Timer();
        EXPECT_FALSE(form.controls.window.visible()) << "the window stays away once the end is asked for";
    };

    try {
        run();
        // Reached only if run() returns normally, that is, if the held end was forgotten after the
        // last block.
        ADD_FAILURE() << "the program did not end";
    } catch (const ProgramEnded& ended) {
        EXPECT_EQ(ended.code, 0);
    }

    EXPECT_TRUE(asked);
    EXPECT_EQ(programmed, kRecord + kRecord);
    ASSERT_FALSE(callsAtEnd.empty());
    EXPECT_EQ(callsAtEnd.back(), "SendDeviceMessage(14,0,0)") << "ended right after the last block";
    EXPECT_EQ(form.controls.window.unloads, 1);
    // The handler refers to variables of this test body, while the form belongs to the fixture and
    // lives longer.
    form.form.SetEndProgramHandler({});
}

// The parameter is true for Exit from the menu and false for a signal; the names make the two
// readable in the test list.
INSTANTIATE_TEST_SUITE_P(ExitOrSignal, EndDuringProgramming, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& ending) { return ending.param ? "Exit" : "Signal"; });

TEST_F(UpdateRun, AnAnswerThatIsNotGoodDataNeverReachesTheUnit)
{
    struct Case {
        const char* why;
        const char* body;
    };
    // None of these is taken for a message from the server. A record needs 13 numbers and the
    // third case has 12; a byte ends at 255 and the fourth has 256.
    const Case cases[] = {
        {"an empty answer", ""},
        {"only spaces and TABs", " \t \r\n\t\r\n"},
        {"a record short of a number", "1,2,3,4,5,6,7,8,9,10,11,12\r\n"},
        {"a number past a byte", "1,2,3,4,5,6,7,8,9,10,11,12,256\r\n"},
        {"not numbers at all", "hello there\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        AnswerServer server(c.body);
        serveFrom(server.address());
        // The form is shared by the cases, so without this the 70 of an earlier case would be
        // found first.
        form.controls.prgb1.history.clear();
        form.controls.lblStatus.history.clear();

        EXPECT_FALSE(run());

        EXPECT_EQ(server.requests, 1);
        EXPECT_FALSE(unitTouched());
        // The answer check was passed, so the bar says so; the label never says "downloaded".
        EXPECT_EQ(barAfterDownload(), (std::vector<float>{70, 85}));
        EXPECT_FALSE(labelEverShowed(kDataDownloadedText));
        // Unlike a message from the server or a failed connection, bad data raises no error
        // display of its own; the general failure text follows with the outcome.
        EXPECT_EQ(blnErrorShown, False);
        EXPECT_TRUE(form.controls.boxes.shown.empty());

        showOutcome(false);
        EXPECT_FALSE(fs::exists(downloadFile()));
        EXPECT_FALSE(fs::exists(unitDataFile()));
    }
}

TEST_F(UpdateRun, ADownloadThatCannotConnectShowsTheErrorBoxInTheChosenLanguage)
{
    struct Case {
        std::int16_t language;
        const char* title;
        const char* numberAndSpace;
        const char* failedText;
    };
    // The number at the start of the box is not the same in all languages, so it is part of the
    // table. Trailing spaces in the titles count too.
    const Case cases[] = {
        {1, "Problème de logiciel Halvoran", "-2147220504 ", "*** La mise à jour a échoué ***"},
        {2, "Halvoran Update Foutmelding ", "521 ", "*** Het downloaden is mislukt ***"},
        {4, "Halvoran Updater Error", "521 ", "*** Nedladdningen misslyckades ***"},
        {0, "Halvoran Updater Error", "521 ", "*** Download failed ***"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        serveFrom(RefusedAddress());
        intLanguage = c.language;
        form.controls.boxes.shown.clear();
        form.controls.prgb1.history.clear();

        EXPECT_FALSE(run());

        // Stops the test here if no box came, as the next line reads the first entry.
        ASSERT_EQ(form.controls.boxes.shown.size(), 1u);
        const MessageBoxRequest& box = form.controls.boxes.shown[0];
        EXPECT_EQ(box.title, c.title);
        EXPECT_EQ(box.icon, MessageIcon::Critical);
        // rfind from position 0 matches only at the start, so this tests how the text begins. The
        // description after it is checked for being there, not for its wording.
        EXPECT_EQ(box.text.rfind(c.numberAndSpace, 0), 0u) << box.text;
        EXPECT_GT(box.text.size(), std::string(c.numberAndSpace).size()) << "the description follows";
        EXPECT_EQ(form.controls.lblStatus.text(), c.failedText);
        EXPECT_EQ(blnErrorShown, True);
        EXPECT_FALSE(unitTouched());
        // The bar reaches 70 even though nothing was downloaded, and goes no further.
        EXPECT_EQ(barAfterDownload(), std::vector<float>{70});
    }
}

} // namespace
