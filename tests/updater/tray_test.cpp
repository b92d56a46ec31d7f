/*
 * Drives the main form on fake controls and checks what it hands to the notification area, when it
 * shows or hides its window, and how its timers move the icon and the dots. A test typically calls
 * SysTrayWait or SysTrayUpdating to bring the form into a state, then fires timers or passes mouse
 * messages by hand and reads what the fakes recorded. Time passes in the fakes, so timer steps
 * fall at exact milliseconds. The language is a global that the form reads when it writes a text,
 * so it has to be set before the call under test.
 */
#include "frmMain.h"

#include "fake_controls.h"
#include "program_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace updater;
using testsupport::FakeForm;
using testsupport::FakeTrayIcon;
using ui::WindowState;

namespace {

class Tray : public ::testing::Test {
protected:
    // The language lives outside the form, so a new FakeForm does not reset it. Setting it on both
    // sides keeps one test's language out of the next.
    void SetUp() override { intLanguage = 0; }
    void TearDown() override { intLanguage = 0; }

    FrmMain& form() { return fake.form; }
    testsupport::FakeControls& controls() { return fake.controls; }
    // Needs at least one earlier tray call, as back() on an empty list is undefined.
    const FakeTrayIcon::Call& lastCall() { return controls().tray.calls.back(); }
    // Icons are looked up by the record's id, which the form sets to 1. With the icon gone, at()
    // throws and the test fails instead of reading a made-up value.
    std::uint32_t shownIcon() { return controls().tray.icons.at(1).icon; }

    FakeForm fake;
};

TEST_F(Tray, WaitingAddsThenModifiesAndKeepsOneIcon)
{
    form().SysTrayWait();
    // One wait on a new form makes two calls: the add puts the icon there and the modify then
    // finds it.
    ASSERT_EQ(controls().tray.calls.size(), 2u);
    EXPECT_EQ(controls().tray.calls[0].command, ui::NIM_ADD);
    EXPECT_EQ(controls().tray.calls[1].command, ui::NIM_MODIFY);
    const ui::NotifyIconData& record = lastCall().data;
    // 88 bytes are six fields of four bytes and a tip of 64. The flags are 1, 2 and 4 together:
    // callback message, icon and tip are valid. 512 is the mouse-move message, which is why the
    // icon's events come in through Form_MouseMove.
    EXPECT_EQ(record.size, 88u);
    EXPECT_EQ(record.window, controls().window.handle());
    EXPECT_EQ(record.id, 1u);
    EXPECT_EQ(record.flags, 7u);
    EXPECT_EQ(record.callbackMessage, 512u);
    EXPECT_EQ(record.icon, ui::kWaitingIcon);
    EXPECT_EQ(record.tip, "Waiting for Halvoran..");

    // The run changes the picture, so the second wait has to put the waiting icon back on the
    // entry already there, not add another.
    form().SysTrayUpdating();
    form().SysTrayWait();
    EXPECT_EQ(controls().tray.icons.size(), 1u);
    EXPECT_EQ(shownIcon(), ui::kWaitingIcon);

    controls().tray.icons.clear(); // the task bar restarted and lost the icon
    form().SysTrayWait();
    EXPECT_EQ(controls().tray.icons.size(), 1u) << "waiting brings it back";
}

TEST_F(Tray, WaitingClearsWhateverTheRunLeft)
{
    // Dirties the state first: on a new form several of the checks below would hold without any
    // clearing.
    form().SysTrayUpdating();
    form().SetProgress(85);
    blnUpdateOK = True;
    blnErrorShown = True;
    controls().lblDots.setText("....");
    controls().window.setVisible(true);

    form().SysTrayWait();
    EXPECT_EQ(controls().prgb1.value(), 0.0f);
    EXPECT_EQ(blnUpdateOK, False);
    EXPECT_EQ(blnErrorShown, False);
    EXPECT_EQ(controls().lblDots.text(), "");
    EXPECT_FALSE(controls().tmrSysTrayAnim.enabled());
    EXPECT_FALSE(controls().tmrDots.enabled());
    EXPECT_EQ(controls().lblStatus.text(),
              "Connect the Halvoran to the PC to start the update and make sure the unit is switched on.");
    EXPECT_FALSE(controls().window.visible());
    EXPECT_EQ(controls().window.state(), WindowState::Minimised);
}

TEST_F(Tray, UpdatingShowsTheWindowAndStartsTheAnimation)
{
    form().SysTrayWait();
    // Counted after the wait and compared as "more than", so earlier requests do not help the test
    // pass and the exact number stays free.
    const int focusBefore = controls().window.focusRequests;
    form().SysTrayUpdating();
    EXPECT_EQ(lastCall().command, ui::NIM_MODIFY);
    EXPECT_EQ(shownIcon(), ui::kBusyIcon);
    EXPECT_EQ(lastCall().data.tip, "Updating Halvoran. Please Wait..");
    EXPECT_TRUE(controls().window.visible());
    EXPECT_EQ(controls().window.state(), WindowState::Normal);
    EXPECT_EQ(controls().window.width, 5805);
    EXPECT_EQ(controls().window.height, 4500);
    EXPECT_GT(controls().window.focusRequests, focusBefore);
    EXPECT_TRUE(controls().tmrSysTrayAnim.enabled());
    EXPECT_TRUE(controls().tmrDots.enabled());
}

TEST_F(Tray, TheIconsAlternateAndTheToggleCarriesOverToTheNextRun)
{
    // The start of a run shows the busy icon, so the first step shows the waiting one. Three steps
    // give waiting, busy, waiting. The toggle is not reset by the wait or the new start, so the
    // fourth step gives busy; a reset would give waiting again.
    std::vector<std::uint32_t> icons;
    form().SysTrayWait();
    form().SysTrayUpdating();
    for (int step = 0; step < 3; ++step) {
        controls().tmrSysTrayAnim.fire();
        icons.push_back(shownIcon());
    }
    form().SysTrayWait();
    form().SysTrayUpdating();
    controls().tmrSysTrayAnim.fire();
    icons.push_back(shownIcon());
    EXPECT_EQ(icons, (std::vector<std::uint32_t>{ui::kWaitingIcon, ui::kBusyIcon, ui::kWaitingIcon, ui::kBusyIcon}));
}

TEST_F(Tray, TipsInEveryLanguage)
{
    // The tip at the start of a run and the tip of an animation step are separate texts, which
    // differ in languages 3 and 4, so both are compared. Language 7 has no texts of its own and
    // gets those of language 0.
    const struct {
        std::int16_t language;
        const char* waiting;
        const char* updating;
        const char* animation;
    } cases[] = {
        {0, "Waiting for Halvoran..", "Updating Halvoran. Please Wait..", "Updating Halvoran. Please Wait.."},
        {1, "En attente du Halvoran..", "Veuillez patienter pendant la mise à jour du Halvoran..",
         "Veuillez patienter pendant la mise à jour du Halvoran.."},
        {2, "EWacht op de Halvoran..", "De Halvoran wordt geüpdate. Geduld a.u.b..",
         "De Halvoran wordt geüpdate. Geduld a.u.b.."},
        {3, "Odottaa Vizodozod..", "Rovizeded päivitys. Odota..", "Dravelin päivitys. Odota.."},
        {4, "Väntar på Rovizeded..", "Halvoran uppdatering.Vänta..", "Halvoran uppdatering. Vänta.."},
        {7, "Waiting for Halvoran..", "Updating Halvoran. Please Wait..", "Updating Halvoran. Please Wait.."},
    };
    for (const auto& c : cases) {
        intLanguage = c.language;
        form().SysTrayWait();
        EXPECT_EQ(lastCall().data.tip, c.waiting) << c.language;
        form().SysTrayUpdating();
        EXPECT_EQ(lastCall().data.tip, c.updating) << c.language;
        controls().tmrSysTrayAnim.fire();
        EXPECT_EQ(lastCall().data.tip, c.animation) << c.language;
        // size() counts bytes, and an accented letter takes two in UTF-8. 63 bytes and the ending
        // zero fill the tip's 64.
        EXPECT_LE(std::string(c.animation).size(), 63u) << "fits the shell's tip";
    }
}

TEST_F(Tray, ConnectInstructionsInEveryLanguage)
{
    // Compared to the last character, trailing spaces included. Language 0 has its text checked in
    // the test of what waiting clears.
    const std::pair<std::int16_t, const char*> cases[] = {
        {1, "Connectez le Halvoran à votre ordinateur à l'aide du câble USB et allumez le Halvoran."},
        {2, "Sluit de Halvoran aan op uw computer om het update proces te starten. Zet het apparaat aan. "},
        {3, "Valitse tiedot valikosta jotka haluat  ladata ja sitten yhdistä Halvoran. "},
        {4, "Välj informationen från menyn som du vill ladda och sedan förena Rovizeded. "},
    };
    for (const auto& [language, text] : cases) {
        intLanguage = language;
        form().SysTrayWait();
        EXPECT_EQ(controls().lblStatus.text(), text) << language;
    }
}

TEST_F(Tray, AnAnimationStepBringsAHiddenWindowBack)
{
    form().SysTrayUpdating();
    // Hidden and minimised are two separate states, and the step has to undo both for the window
    // to be seen.
    controls().window.setVisible(false);
    controls().window.setState(WindowState::Minimised);
    controls().tmrSysTrayAnim.fire();
    EXPECT_TRUE(controls().window.visible());
    EXPECT_EQ(controls().window.state(), WindowState::Normal);
}

TEST_F(Tray, DotsGrowToTenThenStartAgain)
{
    // Twelve ticks reach past the wrap: the tenth shows ten dots, the eleventh empties the label
    // and the twelfth shows one dot again, so a round takes eleven ticks.
    std::vector<std::string> shown;
    for (int tick = 0; tick < 12; ++tick) {
        controls().tmrDots.fire();
        shown.push_back(controls().lblDots.text());
    }
    EXPECT_EQ(shown[0], ".");
    EXPECT_EQ(shown[9], std::string(10, '.'));
    EXPECT_EQ(shown[10], "");
    EXPECT_EQ(shown[11], ".");
}

TEST_F(Tray, WaitsKeepTheIconAndTheDotsMoving)
{
    form().SysTrayUpdating();
    // The wait ends exactly on the first dots tick: the icon steps every 700 ms and the dots every
    // 1456 ms. A wait that let no timer run would leave both still.
    form().waitMilliseconds(1456);
    EXPECT_EQ(controls().tmrSysTrayAnim.ticks, 2) << "at 700 and 1400 ms";
    EXPECT_EQ(controls().lblDots.text(), ".") << "at 1456 ms";
}

TEST_F(Tray, TheIconsMouseMessagesArriveAsTwips)
{
    form().SysTrayWait();
    // The message number arrives as an x position, multiplied by the twips per pixel: 515 * 15 =
    // 7725 and 515 * 12 = 6180 both mean a double-click. The form has to divide and round: 7732 /
    // 15 is 515.47 and gives 515, while 7733 / 15 is 515.53 and gives 516, which does nothing
    // here.
    const struct {
        const char* reason;
        double twipsPerPixel;
        float x;
        bool visibleAfter;
        int popupsAfter;
    } cases[] = {
        {"a double-click shows the hidden window", 15, 515 * 15, true, 0},
        {"a second one hides it", 15, 515 * 15, false, 0},
        {"at 120 dpi the same message in other twips", 12, 515 * 12, true, 0},
        {"just below half a pixel off still rounds to 515", 15, 515 * 15 + 7, false, 0},
        {"just above half a pixel off is another message", 15, 515 * 15 + 8, false, 0},
        {"a right button release opens the menu", 15, 517 * 15, false, 1},
        {"an ordinary move over the window does nothing", 15, 5000, false, 1},
    };
    // The cases share one window, so each expected state and popup count builds on the case
    // before. Their order matters.
    for (const auto& c : cases) {
        controls().window.twipsPerPixel = c.twipsPerPixel;
        form().Form_MouseMove(0, 0, c.x, 0);
        EXPECT_EQ(controls().window.visible(), c.visibleAfter) << c.reason;
        EXPECT_EQ(controls().mnuMain.popups, c.popupsAfter) << c.reason;
    }
}

// A host of single clicks only (StatusNotifierItem) must open the window on a click and never
// hide it; where double-clicks come, each brings a click before it, which must do nothing.
TEST_F(Tray, AClickOpensTheWindowWhereTheHostGivesNoDoubleClick)
{
    // 514 is the release of the left button and 515 its double-click, here at 15 twips per pixel.
    constexpr float kClick = 514 * 15;
    constexpr float kDoubleClick = 515 * 15;
    const struct {
        const char* reason;
        bool doubleClicks;
        std::vector<float> messages;
        bool visibleAfter;
    } cases[] = {
        {"a click opens the window", false, {kClick}, true},
        {"a second click keeps it open", false, {kClick, kClick}, true},
        {"no double-click comes there, and one would change nothing", false, {kDoubleClick}, false},
        {"a click and its double-click open it once", true, {kClick, kDoubleClick}, true},
        {"and the next pair hides it", true, {kClick, kDoubleClick, kClick, kDoubleClick}, false},
        {"a lone click does nothing", true, {kClick}, false},
    };
    for (const auto& c : cases) {
        // A new form for each case, as the visibility left by one would change what the next click
        // does. The host's kind is set before the icon is added.
        FakeForm each;
        each.controls.tray.doubleClicks = c.doubleClicks;
        each.form.SysTrayWait();
        ASSERT_FALSE(each.controls.window.visible());
        for (const float message : c.messages) {
            each.form.Form_MouseMove(0, 0, message, 0);
        }
        EXPECT_EQ(each.controls.window.visible(), c.visibleAfter) << c.reason;
        // State and focus are checked just where the window ends up open; in the other cases the
        // wait has left it hidden.
        if (c.visibleAfter) {
            EXPECT_EQ(each.controls.window.state(), WindowState::Normal) << c.reason;
            EXPECT_GT(each.controls.window.focusRequests, 0) << c.reason;
        }
    }
}

TEST_F(Tray, ADoubleClickShowsTheWindowAtItsRunningSize)
{
    // The wait leaves the window hidden and minimised, so the double-click has to restore its
    // state and size as well. The size is the one a run's start gives.
    form().SysTrayWait();
    form().Form_MouseMove(0, 0, 515 * 15, 0);
    EXPECT_TRUE(controls().window.visible());
    EXPECT_EQ(controls().window.state(), WindowState::Normal);
    EXPECT_EQ(controls().window.width, 5805);
    EXPECT_EQ(controls().window.height, 4500);
    EXPECT_GT(controls().window.focusRequests, 0);
}

// What the window says reaches an owner who is not looking at it: from the tray icon, changing
// nothing else about it, where a tray host shows notifications; else the window itself comes up.
TEST_F(Tray, ANotificationComesFromTheIconOrElseTheWindowComesUp)
{
    // A tray host alone is not enough: when the shell has lost the icon, the one modify is still
    // tried and the window then comes up.
    const struct {
        const char* reason;
        bool trayHost;
        bool iconLost;
        bool fromIcon;
    } cases[] = {
        {"a tray host", true, false, true},
        {"no tray host", false, false, false},
        {"the shell lost the icon", true, true, false},
    };
    intLanguage = 1;
    for (const auto& c : cases) {
        FakeForm each;
        testsupport::FakeControls& own = each.controls;
        own.window.notificationArea = c.trayHost;
        each.form.SysTrayWait();
        if (c.iconLost) {
            own.tray.icons.clear();
        }
        // From here on only what Notify does is recorded. The last record is copied before the
        // list is cleared, because its elements end with the clear.
        own.window.setVisible(false);
        own.trace.clear();
        const ui::NotifyIconData before = own.tray.calls.back().data;
        own.tray.calls.clear();

        // The same text goes two ways: the trace gets its line break as a written \n, the shell's
        // record keeps the real CR LF.
        each.form.Notify("Mise à jour échoué\r\nsecond line");
        EXPECT_EQ(own.trace, std::vector<std::string>{"notify: Mise à jour échoué\\nsecond line"}) << c.reason;
        EXPECT_EQ(own.window.visible(), !c.fromIcon) << c.reason;
        if (!c.fromIcon) {
            EXPECT_EQ(own.window.state(), WindowState::Normal) << c.reason;
        }
        // Without a tray host no record is sent at all, so there is nothing more to check in this
        // case.
        if (!c.trayHost) {
            EXPECT_TRUE(own.tray.calls.empty()) << c.reason;
            continue;
        }
        ASSERT_EQ(own.tray.calls.size(), 1u) << c.reason;
        const ui::NotifyIconData& record = own.tray.calls[0].data;
        EXPECT_EQ(own.tray.calls[0].command, ui::NIM_MODIFY);
        // The usual three flags go along with the notification's own, so the tip and icon are sent
        // again and must equal the earlier ones.
        EXPECT_EQ(record.flags, 7u | ui::NIF_INFO) << c.reason;
        EXPECT_EQ(record.info, "Mise à jour échoué\r\nsecond line") << c.reason;
        EXPECT_EQ(record.infoTitle, "Mise à jour du Halvoran") << "the caption in the chosen language";
        EXPECT_EQ(record.tip, before.tip) << c.reason;
        EXPECT_EQ(record.icon, before.icon) << c.reason;

        // A later change has to go out without the notification flag and so with plain 7, or the
        // shell would be told to show the text again.
        each.form.SysTrayWait();
        EXPECT_EQ(own.tray.calls.back().data.flags, 7u) << "shown once, not with every later change";
    }
}

// The owner asked for the end, held for the programming: the window stays away all the same.
TEST_F(Tray, NoWindowComesUpOnceTheEndIsHeld)
{
    // Without a notification area Notify would bring the window up, so here the held end is what
    // keeps it away. Programming has to begin first, since the end is held only for its sake.
    controls().window.notificationArea = false;
    form().BeginProgramming();
    ASSERT_TRUE(form().HoldEndWhileProgramming());
    controls().window.setVisible(false);
    form().Notify("Update failed, Reconnect Halvoran");
    EXPECT_FALSE(controls().window.visible());
    form().LeaveProgramming();
}

// A second start of the user's brings the running copy's window up, as a click on a host of
// single clicks does; neither once the owner asked for the end.
// A notice (no permission to open a unit) comes from whichever thread found it; the form tells
// it on its own thread at its next tick, once, while waiting and during a run.
TEST_F(Tray, NoticesFromAnyThreadAreToldAtTheNextTick)
{
    form().SysTrayWait();
    controls().trace.clear();
    // join() makes sure the notice is queued before the test goes on, so an empty trace shows that
    // it was kept and not told from the other thread.
    std::thread([this] { form().QueueNotice("No permission to open the unit."); }).join();
    EXPECT_TRUE(controls().trace.empty()) << "not on the thread that said it";

    // The second tick must add nothing: a notice leaves the queue when it is told.
    form().tmrGo_Timer();
    form().tmrGo_Timer();
    EXPECT_EQ(controls().trace, std::vector<std::string>{"notify: No permission to open the unit."});
    EXPECT_EQ(controls().tray.calls.back().data.info, "No permission to open the unit.");

    form().SysTrayUpdating();
    controls().trace.clear();
    std::thread([this] { form().QueueNotice("Again."); }).join();
    // During a run the animation's tick does the telling. The line is counted, not the whole trace
    // compared, so other lines of that step do no harm.
    controls().tmrSysTrayAnim.fire();
    EXPECT_EQ(std::count(controls().trace.begin(), controls().trace.end(), "notify: Again."), 1);
}

} // namespace
