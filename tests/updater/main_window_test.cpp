/*
 * Drives the main form through recorded controls and checks what the user would see: captions,
 * tray icon, window state, boxes, opened pages and the trace. Most tests load the form with a
 * language, call its handlers directly and then read the controls; a few call a handler without
 * loading, when the rule does not depend on it. The form, its controls and the clock belong to the
 * fixture, and tests that go through a table rebuild them with TearDown and SetUp where a row
 * needs a fresh form. Ending the program is turned into an exception, so code that would exit can
 * be checked.
 */
#include "frmMain.h"

#include "FrmLanguage.h"
#include "TethraLibrary.h"
#include "WebDownload.h"
#include "WindowProc.h"
#include "build_settings.h"
#include "form_fixture.h"
#include "support_log.h"
#include "trace_text.h"

#include "platform/clock.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace updater;
using testsupport::ProgramEndedByForm;
using ui::MenuItem;
using ui::WindowState;

namespace {

#ifdef _WIN32
// The working folder is expected to end in this character, because file names are appended to it
// directly.
constexpr char kSeparator = '\\';
constexpr const char* kLibraryFile = "tethra.dll";
#else
constexpr char kSeparator = '/';
constexpr const char* kLibraryFile = "libtethra.so";
#endif

using MainWindow = FormTest;

TEST_F(MainWindow, LoadWiresTheProgramTogetherInOrder)
{
    bool hookedAtOpen = false;
    // Runs inside the load, at the moment the library is opened. The message posted here reaches
    // the journal only if the window hook is already in place, which is why the hook has to come
    // first.
    tethra->onOpen = [&] {
        hookedAtOpen = WindowHooked();
        tethra->post("Port Open OK"); // a unit already connected at start
    };
    // Shown beforehand, so that the hidden window at the end is the work of the load and not its
    // starting state.
    controls().window.setVisible(true);
    loadWithLanguage(0);

    EXPECT_TRUE(hookedAtOpen) << "the hook is in place before the library opens";
    // OpenDevice must be the first library call and must carry this window's handle.
    EXPECT_EQ(tethra->calls.front(), "OpenDevice(" + std::to_string(controls().window.handle()) + ")");
    EXPECT_EQ(controls().LogList.items, std::vector<std::string>{"Port Open OK"});
    EXPECT_TRUE(controls().window.removedFromTaskList);
    EXPECT_EQ(controls().prgb1.bar, (ui::Colour{1, 176, 75}));
    EXPECT_EQ(controls().prgb1.background, (ui::Colour{255, 255, 255}));
    EXPECT_EQ(strTempFolder, workFolder_.string() + kSeparator) << "the working files are prepared";
    EXPECT_TRUE(controls().tmrGo.enabled());
    EXPECT_EQ(controls().tmrGo.interval(), 5000u);
    EXPECT_EQ(controls().tmrDots.interval(), 1456u);
    EXPECT_EQ(controls().tmrSysTrayAnim.interval(), 700u);
    EXPECT_EQ(controls().tray.icons.size(), 1u) << "the waiting icon is up";
    EXPECT_FALSE(controls().window.visible()) << "and the window went to the notification area";
    EXPECT_EQ(controls().trace.back(), "tray: waiting");
}

TEST_F(MainWindow, CaptionsFollowTheStoredLanguage)
{
    // Languages 3 and 4 expect the English texts throughout. French is translated in part: the
    // Troubleshooting, Language and Exit items stay English.
    const struct {
        std::int16_t language;
        const char* caption;
        const char* troubleshooting;
        const char* showLog;
        const char* languageItem;
        const char* exit;
        const char* status;
        const char* progress;
    } cases[] = {
        {0, "Halvoran Updater", "&Troubleshooting", "&Show log", "&Language", "&Exit", "Status", "Progress"},
        {1, "Mise à jour du Halvoran", "&Troubleshooting", "Afficher le &journal", "&Language", "&Exit", "État",
         "Progression"},
        {2, "Halvoran Update Software", "&Problemen Oplossen", "&Logboek tonen", "&Taal", "&Sluiten", "Status",
         "Voortgang"},
        {3, "Halvoran Updater", "&Troubleshooting", "&Show log", "&Language", "&Exit", "Status", "Progress"},
        {4, "Halvoran Updater", "&Troubleshooting", "&Show log", "&Language", "&Exit", "Status", "Progress"},
    };
    for (const auto& c : cases) {
        // The test framework calls SetUp once for the whole test, so each row takes down the
        // current form and builds another. The last one built is taken down by the framework.
        TearDown();
        SetUp();
        loadWithLanguage(c.language);
        // The version is added to each language's caption in the same way, as in " (v1.0.9)" after
        // the name.
        std::string caption = c.caption;
        caption += " (v";
        caption += build::kVersion;
        caption += ")";
        EXPECT_EQ(controls().window.caption(), caption) << c.language;
        EXPECT_EQ(controls().mnuMain.caption(MenuItem::Menu), "&Menu");
        EXPECT_EQ(controls().mnuMain.caption(MenuItem::Troubleshooting), c.troubleshooting) << c.language;
        EXPECT_EQ(controls().mnuMain.caption(MenuItem::ShowLog), c.showLog) << c.language;
        EXPECT_EQ(controls().mnuMain.caption(MenuItem::Language), c.languageItem) << c.language;
        EXPECT_EQ(controls().mnuMain.caption(MenuItem::Exit), c.exit) << c.language;
        EXPECT_EQ(controls().lblStatus.accessibleName, c.status) << c.language;
        EXPECT_EQ(controls().prgb1.accessibleName, c.progress) << c.language;
    }
    // Fixes the version as a literal, so raising it in the build settings needs a change here as
    // well.
    EXPECT_EQ(std::string(build::kVersion), "1.0.9") << "the version of this build";
}

TEST_F(MainWindow, TestModeShowsOnlyWhenTheFragmentIsInTheRequestAddress)
{
    const std::string fragment = build::kTestModeFragment;
    // An empty fragment would be found in any address, and the ordinary address must not contain
    // it by chance; otherwise the two halves of the test would prove nothing.
    ASSERT_FALSE(fragment.empty());
    const std::string live = "http://127.0.0.1:9/live";
    ASSERT_EQ(live.find(fragment), std::string::npos);
    ::setenv("HALVORAN_UPDATE_URL", live.c_str(), 1);
    loadWithLanguage(0);
    EXPECT_EQ(controls().window.caption().find("TEST MODE"), std::string::npos);

    // The caption is checked after a load, so the second address gets a form of its own.
    TearDown();
    SetUp();
    const std::string test = "http://127.0.0.1:9" + fragment;
    ::setenv("HALVORAN_UPDATE_URL", test.c_str(), 1);
    loadWithLanguage(0);
    std::string expected = "Halvoran Updater (v";
    expected += build::kVersion;
    expected += ") *** TEST MODE *** ";
    EXPECT_EQ(controls().window.caption(), expected);
}

// Without the library the program cannot do anything: it says where it looked, then ends.
TEST_F(MainWindow, AMissingLibraryEndsTheProgramAfterItsBox)
{
    const struct {
        const char* reason;
        bool fileAbsent;
        const char* fileNamed;
    } cases[] = {
        {"the file is not there", true, "libtethra-absent.so"},
        {"the file lacks OpenDevice", false, kLibraryFile},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        if (c.fileAbsent) {
            tethra.reset(); // the real binding, looking in an empty folder
            tethra::UseLibraryFileForTesting(folder_.string(), c.fileNamed);
        } else {
            tethra->missing = {"OpenDevice"};
            tethra->install();
        }
        // Stays empty if the load returns normally, so the comparison with 1 also fails when the
        // program does not end.
        std::optional<int> exitCode;
        try {
            loadWithLanguage(0);
        } catch (const ProgramEndedByForm& end) {
            exitCode = end.exitCode;
        }
        // Put back before the checks, because a failing ASSERT leaves the test at once and the
        // setting would reach later tests.
        tethra::UseLibraryFileForTesting("", "");

        EXPECT_EQ(exitCode, 1) << c.reason;
        ASSERT_EQ(controls().boxes.shown.size(), 1u) << c.reason;
        const MessageBoxRequest& box = controls().boxes.shown[0];
        EXPECT_EQ(box.title, "Orlenta Updater");
        std::string text = "TETHRA DLL functions not set correctly. \r\nApplication Path: ";
        text += platform::programFolder();
        text += "\r\n";
        text += c.fileNamed;
        text += " missing from this folder.";
        EXPECT_EQ(box.text, text) << c.reason;
        EXPECT_EQ(box.icon, MessageIcon::Critical);
        EXPECT_FALSE(WindowHooked()) << c.reason;
        EXPECT_FALSE(controls().window.removedFromTaskList) << "nothing after the box runs";
        EXPECT_TRUE(controls().tray.calls.empty());
    }
}

TEST_F(MainWindow, ResizeAndCloseRules)
{
    // With an unloadMode the row calls Form_QueryUnload, without one Form_Resize. The other fields
    // are the state before the call and the state expected after it.
    struct Case {
        const char* reason;
        bool notificationArea;
        WindowState state;
        std::optional<std::int16_t> unloadMode; // QueryUnload, else Resize
        bool visibleAfter;
        WindowState stateAfter;
        std::int16_t cancelAfter;
    };
    // The notification area decides what closing and minimising do. With it, the close box hides
    // the window and leaves its state Normal; without it, the window becomes Minimised and stays
    // visible, so the user can still get at it. Both cancel the unload. An unload by the program
    // is not cancelled, yet it hides the window too.
    const Case cases[] = {
        {"minimising hides to the notification area",
         true,
         WindowState::Minimised,
         {},
         false,
         WindowState::Minimised,
         False},
        {"restoring gives the running size", true, WindowState::Normal, {}, true, WindowState::Normal, False},
        {"the close box only hides", true, WindowState::Normal, vbFormControlMenu, false, WindowState::Normal, True},
        {"an unload by the program goes ahead", true, WindowState::Normal, vbFormCode, false, WindowState::Normal,
         False},
        {"without a notification area minimising stays a minimised window",
         false,
         WindowState::Minimised,
         {},
         true,
         WindowState::Minimised,
         False},
        {"without a notification area the close box minimises", false, WindowState::Normal, vbFormControlMenu, true,
         WindowState::Minimised, True},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        // Taken after SetUp, which builds new controls; a reference from the row before would
        // point at destroyed ones.
        ui::Window& window = controls().window;
        controls().window.notificationArea = c.notificationArea;
        window.setVisible(true);
        window.setState(c.state);
        std::int16_t cancel = False;
        if (c.unloadMode) {
            form().Form_QueryUnload(cancel, *c.unloadMode);
        } else {
            form().Form_Resize();
        }
        EXPECT_EQ(window.visible(), c.visibleAfter) << c.reason;
        EXPECT_EQ(window.state(), c.stateAfter) << c.reason;
        EXPECT_EQ(cancel, c.cancelAfter) << c.reason;
        // Only a resize in the Normal state sets the size, so it is checked for that row and not
        // for minimised windows or unloads.
        if (c.stateAfter == WindowState::Normal && !c.unloadMode) {
            EXPECT_EQ(controls().window.width, 5805) << c.reason;
            EXPECT_EQ(controls().window.height, 4500) << c.reason;
        }
    }
}

TEST_F(MainWindow, WithoutANotificationAreaWaitingLeavesTheWindowReachable)
{
    controls().window.notificationArea = false;
    controls().window.setVisible(true);
    // Hiding the window here would leave no icon to bring it back, so waiting minimises it
    // instead.
    form().SysTrayWait();
    EXPECT_TRUE(controls().window.visible());
    EXPECT_EQ(controls().window.state(), WindowState::Minimised);
}

TEST_F(MainWindow, ExitUnloadsAndTheUnloadTakesTheIconAway)
{
    loadWithLanguage(0);
    // The menu item only asks the window to unload, and the recorded window just counts the
    // request. The test therefore calls Form_Unload itself below.
    form().mnuMainExit_Click();
    EXPECT_EQ(controls().window.unloads, 1);

    form().Form_Unload();
    EXPECT_FALSE(WindowHooked());
    EXPECT_TRUE(controls().tray.icons.empty());
    EXPECT_EQ(controls().tray.calls.back().command, ui::NIM_DELETE);
    EXPECT_EQ(controls().tray.calls.back().data.id, 1u);
}

// A server's message stays whole in its own window after the main window has gone to the tray,
// until the next unit arrives, the user closes it or the program ends.
TEST_F(MainWindow, AServersMessageStaysInItsWindowUntilTheNextUnit)
{
    // The load prepares the working folder that the answer file is written to below.
    loadWithLanguage(0);
    // Thirty lines, more than the status label shows, so the label and the message window can be
    // told apart.
    std::string answer = "Serial 12A0523 unknown";
    for (int line = 2; line <= 30; ++line) {
        answer += "\r\nline " + std::to_string(line);
    }
    // Binary mode keeps each CR LF as written on every platform. The final CR LF is not part of
    // the expected message, so it has to be dropped on reading.
    std::ofstream(strTempFolder + strUnitDataFile, std::ios::binary) << answer << "\r\n";
    const std::string whole = "*** An Error has occurred ***\r\n\r\n" + answer;
    // Counts the closings in the trace rather than looking at visibility, so closing a window that
    // is already closed would show as an extra one.
    const auto closes = [this] {
        return std::count(controls().trace.begin(), controls().trace.end(), "message window: closed");
    };

    form().SysTrayUpdating();
    ShowServerMessage();
    EXPECT_TRUE(controls().messageWindow.visible());
    EXPECT_EQ(controls().messageWindow.title, controls().window.caption());
    EXPECT_EQ(controls().messageWindow.text, whole);
    EXPECT_NE(std::find(controls().trace.begin(), controls().trace.end(), "message window: " + TraceLine(whole)),
              controls().trace.end());
    EXPECT_NE(controls().lblStatus.text().find("line 20"), std::string::npos);
    EXPECT_EQ(controls().lblStatus.text().find("line 21"), std::string::npos) << "the label keeps its bound";

    form().SysTrayWait();
    EXPECT_FALSE(controls().window.visible());
    EXPECT_TRUE(controls().messageWindow.visible()) << "the message outlives the main window";
    EXPECT_EQ(closes(), 0);
    form().SysTrayUpdating();
    EXPECT_FALSE(controls().messageWindow.visible()) << "the next unit's run replaces it";
    EXPECT_EQ(closes(), 1);

    // Closed by the user, it stays closed; the end of the program closes an open one.
    ShowServerMessage();
    // The user's own closing raises the count from 1 to 2. The next unit finds the window closed
    // and must not add another, so it is still 2 after SysTrayUpdating.
    controls().messageWindow.close();
    form().SysTrayUpdating();
    EXPECT_EQ(closes(), 2);
    ShowServerMessage();
    form().Form_Unload();
    EXPECT_FALSE(controls().messageWindow.visible());
    EXPECT_EQ(closes(), 3);
    // One for each of the three ShowServerMessage calls: the window was opened anew each time and
    // by nothing else.
    EXPECT_EQ(controls().messageWindow.shows, 3);
}

TEST_F(MainWindow, TroubleshootingOpensTheSupportPageOfTheLanguage)
{
    // Language 1 has a page of its own; the other four share one.
    for (std::int16_t language : std::initializer_list<std::int16_t>{0, 1, 2, 3, 4}) {
        intLanguage = language;
        form().mnuMainTroubleshooting_Click();
    }
    const std::string page = std::string(build::kSupportUrl) + "/index.cfm?p=Software";
    const std::string frenchPage = std::string(build::kSupportUrlFrench) + "/telechargement.php";
    EXPECT_EQ(controls().shell.opened, (std::vector<std::string>{page, frenchPage, page, page, page}));

    ::setenv("HALVORAN_SUPPORT_URL", "https://help.example/", 1);
    ::setenv("HALVORAN_SUPPORT_URL_FR", "https://aide.example", 1);
    // Both variables are set after the form was built and still take effect, so the address is
    // looked up at the click. One value ends with a slash and the other does not, yet each result
    // has exactly one before the page name.
    intLanguage = 0;
    form().mnuMainTroubleshooting_Click();
    intLanguage = 1;
    form().mnuMainTroubleshooting_Click();
    ::unsetenv("HALVORAN_SUPPORT_URL");
    ::unsetenv("HALVORAN_SUPPORT_URL_FR");
    // Entries 0 to 4 come from the loop above, so these two clicks are 5 and 6.
    EXPECT_EQ(controls().shell.opened[5], "https://help.example/index.cfm?p=Software");
    EXPECT_EQ(controls().shell.opened[6], "https://aide.example/telechargement.php");
}

TEST_F(MainWindow, ShowLogOpensTheFileThisRunWritesAndNothingWithoutOne)
{
#ifdef _WIN32
    const char* variable = "LOCALAPPDATA";
    const std::string log = (folder_ / "state" / "Halvoran" / "updater.log").string();
#else
    const char* variable = "XDG_STATE_HOME";
    const std::string log = (folder_ / "state" / "halvoran" / "updater.log").string();
#endif
    // Clicked before OpenSupportLog, when this run has no log file to open.
    form().mnuMainShowLog_Click();
    EXPECT_TRUE(controls().shell.openedFiles.empty()) << "no log is written: there is nothing to show";

    const char* before = std::getenv(variable);
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string kept = before != nullptr ? before : "";
    ::setenv(variable, (folder_ / "state").string().c_str(), 1);
    OpenSupportLog(false);
    // The variable is put back before the click, so the path opened must be the one the log was
    // started with and not one worked out again. A variable that was not set is removed, since an
    // empty value is not the same as none.
    if (before != nullptr) {
        ::setenv(variable, kept.c_str(), 1);
    } else {
        ::unsetenv(variable);
    }
    form().mnuMainShowLog_Click();
    EXPECT_EQ(controls().shell.openedFiles, (std::vector<std::string>{log}));
    // The log goes out as a file and not as a web page, so the list of opened pages stays empty.
    EXPECT_TRUE(controls().shell.opened.empty());
}

// Before the load is over (the first-run chooser, a box) the window would come up empty.
TEST_F(MainWindow, ASecondStartOrAClickShowsTheWindowOnceLoadedUnlessTheEndIsHeld)
{
    // Nothing is loaded yet, so the request is ignored and not kept for later.
    form().ShowOnSecondStart();
    EXPECT_FALSE(controls().window.visible());
    loadWithLanguage(0);
    controls().trace.clear();
    form().ShowOnSecondStart();
    EXPECT_TRUE(controls().window.visible());
    EXPECT_EQ(controls().window.state(), WindowState::Normal);
    EXPECT_GT(controls().window.focusRequests, 0);
    EXPECT_EQ(controls().trace, std::vector<std::string>{"window: shown on a second start"});

    // With double clicks off, a single click on the tray icon is the one that counts. It reaches
    // the form through Form_MouseMove, as sent below.
    controls().tray.doubleClicks = false;
    form().BeginProgramming();
    // Required for the rest of the test: the window stays hidden only while an end is held during
    // programming.
    ASSERT_TRUE(form().HoldEndWhileProgramming());
    controls().window.setVisible(false);
    controls().trace.clear();
    form().ShowOnSecondStart();
    form().Form_MouseMove(0, 0, 514 * 15, 0);
    EXPECT_FALSE(controls().window.visible());
    EXPECT_TRUE(controls().trace.empty());
    // Closes the programming state opened by BeginProgramming, so it does not last beyond this
    // test.
    form().LeaveProgramming();
}

TEST_F(MainWindow, LanguageOpensTheChooserBesideTheWindow)
{
    testsupport::FakeLanguageChooser chooser;
    SetLanguageControls(&chooser, &controls().boxes);
    form().mnuMainLanguage_Click();
    // Withdrawn before the local chooser goes out of scope, so no pointer to it is left behind.
    SetLanguageControls(nullptr, nullptr);
    EXPECT_EQ(chooser.modelessShows, 1);
    EXPECT_EQ(chooser.modalShows, 0);
}

TEST_F(MainWindow, EveryChangeIsTracedOnOneLine)
{
    // The trace writes the line break as the two characters \n, so each change stays on one line,
    // while the label keeps the real CR LF.
    form().SetStatus("Please wait... \r\nConnecting To Server");
    // Three settings but two trace lines: 5.4 is shown as 5, 5.0 is shown as 5 again and adds
    // nothing, and 64.6 is rounded to 65.
    form().SetProgress(5.4f);
    form().SetProgress(5.0f);
    form().SetProgress(64.6f);
    form().Journal("Port Open OK");
    form().ClearJournal();
    form().SysTrayUpdating();
    EXPECT_EQ(controls().trace,
              (std::vector<std::string>{
                  "status: Please wait... \\nConnecting To Server",
                  "progress: 5",
                  "progress: 65",
                  "journal: Port Open OK",
                  "journal cleared",
                  "tray: updating",
              }))
        << "the progress is traced when the number shown changes";
    EXPECT_EQ(controls().lblStatus.text(), "Please wait... \r\nConnecting To Server") << "the label keeps its CR LF";
}

TEST_F(MainWindow, TheRunSurfaceIsTheWindow)
{
    // Compares addresses: the surface that a run writes to is the form itself, so no copy can fall
    // out of step with the window.
    EXPECT_EQ(&Surface(), &form());
    Surface().setProgress(42);
    EXPECT_EQ(controls().prgb1.value(), 42.0f);
    EXPECT_EQ(Surface().progress(), 42.0f);
    Surface().showMessage({"Title", "Text", MessageIcon::Information});
    ASSERT_EQ(controls().boxes.shown.size(), 1u);
    EXPECT_EQ(controls().boxes.shown[0].text, "Text");
    Surface().pump();
    EXPECT_EQ(controls().events.pumps, 1);
    // Under test, ending the program throws instead of exiting, which lets the other tests catch
    // the end and go on.
    EXPECT_THROW(Surface().endProgram(3), ProgramEndedByForm);
}

// The clock moves only when the pump lets time pass; a pump may return early.
TEST_F(MainWindow, WaitsPumpUntilMoreThanTheTimeHasPassed)
{
    auto& events = controls().events;
    auto& clock = controls().clock;
    // A wait must last longer than ms, so the first pump is asked for one more: 1001 for 1000.
    // With at most 300 passing in each pump, what is left goes 1001, 701, 401, 101, and the fourth
    // pump finishes it. In the last row the counter starts 101 below its wrap to 0 and the same
    // four pumps are expected.
    const struct {
        const char* reason;
        std::uint32_t start;
        std::uint32_t largestStep;
        std::uint32_t ms;
        std::vector<std::uint32_t> pumps;
    } cases[] = {
        {"one sleep in the event loop", 1000, UINT32_MAX, 1000, {1001}},
        {"a pump that returns early is called again for what is left", 1000, 300, 1000, {1001, 701, 401, 101}},
        {"a wait of 0 pumps once, until the counter moves on", 1000, UINT32_MAX, 0, {1}},
        {"the counter wraps during the wait", UINT32_MAX - 100, 300, 1000, {1001, 701, 401, 101}},
    };
    for (const auto& c : cases) {
        clock.now = c.start;
        // Caps how far one pump moves the clock; UINT32_MAX amounts to no cap.
        events.largestStep = c.largestStep;
        events.pumpedFor.clear();
        form().waitMilliseconds(c.ms);
        EXPECT_EQ(events.pumpedFor, c.pumps) << c.reason;
        // The cast keeps the difference in 32 bits, so it is right even when the counter has
        // wrapped and now is smaller than start.
        EXPECT_GT(static_cast<std::uint32_t>(clock.now - c.start), c.ms) << c.reason;
    }
}

TEST_F(MainWindow, WithTheSystemClockAWaitTakesItsTime)
{
    // No tick function: the system's counter measures, and only real time can end the wait.
    struct SleepingPump : ui::EventPump {
        void pump() override {}
        void pumpFor(std::uint32_t ms) override
        {
            platform::waitForPending(ms);
            ++calls;
        }
        int calls = 0;
    } pump;
    // Releases the fixture's form before this test builds a second one with controls of its own.
    fake.reset();
    // Declared before the form, so these controls are destroyed after it.
    testsupport::FakeControls own;
    FrmMainControls withSystemClock{own.window,  own.lblStatus,      own.prgb1,   own.LogList, own.lblDots, own.tmrGo,
                                    own.tmrDots, own.tmrSysTrayAnim, own.mnuMain, own.tray,    own.boxes,   pump,
                                    own.shell,   own.messageWindow,  nullptr,     nullptr,     nullptr};
    FrmMain window(withSystemClock);
    const std::uint32_t before = platform::tickCount();
    window.waitMilliseconds(30);
    // Strictly more than 30, the same rule as in the test above. The number of pumps is not fixed,
    // because a sleep may end early and be asked for again.
    EXPECT_GT(platform::tickCount() - before, 30u);
    EXPECT_GE(pump.calls, 1);
}

} // namespace
