// The main window's Qt events reach the form logic as the form's events, in the form's order.

#include "qt_front.h"
#include "recording_events.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <algorithm>

namespace updater::qtui {
namespace {

using testing::RecordingEvents;

// Sends Qt events and program calls to the main window and checks which form events come out, how
// often and in what order. The fixture joins a QtFront to a RecordingEvents, whose log holds one
// string per event and whose onLoad and onResize hooks let a test act from inside the event. A
// form has to be shown, and so loaded, before its clicks arrive; tests that compare later events
// clear the log after that show. The close test builds a fresh pair for each case, because a form
// that has ended cannot serve the next one.
class MainWindowEvents : public ::testing::Test {
protected:
    MainWindowEvents() { front.setEvents(&events); }

    int count(const std::string& entry) const
    {
        return static_cast<int>(std::count(events.log.begin(), events.log.end(), entry));
    }

    // Declared before front and therefore destroyed after it, so the pointer given to setEvents()
    // stays valid as long as front exists.
    RecordingEvents events;
    QtFront front;
};

TEST_F(MainWindowEvents, LoadRunsOnceBeforeTheFirstShowAndResizeFollowsIt)
{
    // Starts as true, so a load that never ran would fail the check below as well.
    bool visibleDuringLoad = true;
    events.onLoad = [&] { visibleDuringLoad = front.window().visible(); };
    front.mainWindow().show();
    front.mainWindow().hide();
    front.mainWindow().show();

    ASSERT_FALSE(events.log.empty());
    EXPECT_EQ(events.log.front(), "load");
    EXPECT_EQ(count("load"), 1);
    EXPECT_FALSE(visibleDuringLoad);
    // A lower bound, because the second show may raise a resize of its own.
    EXPECT_GE(count("resize"), 1) << "the first show raises Resize, which hides a minimised form";
}

TEST_F(MainWindowEvents, AFormThatMinimisesInLoadIsHiddenByItsFirstResize)
{
    // What the form does with a notification area to hide to.
    events.onLoad = [&] { front.window().setState(ui::WindowState::Minimised); };
    // The hiding is done by this handler, so the window must raise Resize with the state already
    // reading Minimised.
    events.onResize = [&] {
        if (front.window().state() == ui::WindowState::Minimised) {
            front.window().setVisible(false);
        }
    };
    front.mainWindow().show();
    EXPECT_FALSE(front.window().visible());

    // Shown again later (a double-click on the icon), it can be hidden again.
    front.window().setState(ui::WindowState::Normal);
    // Normal is set first: a Resize raised while the state is still Minimised would make onResize
    // hide the form again.
    front.window().setVisible(true);
    EXPECT_TRUE(front.window().visible());
    front.window().setState(ui::WindowState::Minimised);
    EXPECT_FALSE(front.window().visible());
}

TEST_F(MainWindowEvents, MinimisingRaisesResize)
{
    front.mainWindow().show();
    events.log.clear();
    front.window().setState(ui::WindowState::Minimised);
    EXPECT_EQ(front.window().state(), ui::WindowState::Minimised);
    EXPECT_EQ(count("resize"), 1);
}

TEST(MainWindowClose, CloseBoxAsksQueryUnloadWhichMayCancel)
{
    struct Case {
        const char* name;
        std::int16_t cancel;
        std::vector<std::string> log;
        bool ends;
    };
    // A nonzero cancel value stops the close before unload. The close box gives queryUnload 0,
    // while unload() called by the program gives queryUnload 1.
    const Case cases[] = {
        {"cancelled: the form lives on", -1, {"queryUnload 0"}, false},
        {"not cancelled: Unload, and the form ends", 0, {"queryUnload 0", "unload"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingEvents recorder;
        QtFront form;
        form.setEvents(&recorder);
        form.mainWindow().show();
        recorder.log.clear();
        recorder.cancelWith = c.cancel;

        QCloseEvent close;
        // sendEvent() delivers before it returns, so the results can be checked at once. A new
        // QCloseEvent counts as accepted, so a cancelled close has to ignore it explicitly.
        QCoreApplication::sendEvent(&form.mainWindow(), &close);

        EXPECT_EQ(recorder.log, c.log);
        EXPECT_EQ(close.isAccepted(), c.ends);
        EXPECT_EQ(platform::isWindow(form.window().handle()), !c.ends);
        EXPECT_EQ(form.mainWindow().unloaded(), c.ends);
    }
}

TEST_F(MainWindowEvents, UnloadByTheProgramRunsQueryUnloadAndUnloadThenEnds)
{
    front.mainWindow().show();
    events.log.clear();
    const platform::WindowHandle handle = front.window().handle();
    ASSERT_TRUE(platform::isWindow(handle));

    front.window().unload();
    // The second call must add nothing: the expected log holds a single queryUnload and unload
    // pair.
    front.window().unload();

    EXPECT_EQ(events.log, (std::vector<std::string>{"queryUnload 1", "unload"}));
    EXPECT_FALSE(platform::isWindow(handle)) << "senders blocked on the window are released";
    EXPECT_FALSE(front.window().visible());
}

TEST_F(MainWindowEvents, MenuItemsAreTheFormsClicksOnceLoaded)
{
    front.mainWindow().mnuMainExit().trigger();
    EXPECT_TRUE(events.log.empty()) << "nothing reaches a form that has not loaded";

    front.mainWindow().show();
    events.log.clear();
    front.mainWindow().mnuMainTroubleshooting().trigger();
    front.mainWindow().mnuMainShowLog().trigger();
    front.mainWindow().mnuMainLanguage().trigger();
    front.mainWindow().mnuMainExit().trigger();
    EXPECT_EQ(events.log, (std::vector<std::string>{"troubleshooting", "show log", "language", "exit"}));
}

TEST_F(MainWindowEvents, MouseMovesOverTheFormArriveInTwips)
{
    front.mainWindow().show();
    // For a move, Qt passes no causing button and reports the held ones separately; the form is
    // given the held left button as 1. Shift and Ctrl together arrive as 3, and at 15 twips per
    // pixel the point 10,20 becomes 150,300.
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 20), QPointF(10, 20), Qt::NoButton, Qt::LeftButton,
                     Qt::ShiftModifier | Qt::ControlModifier);
    QCoreApplication::sendEvent(&front.mainWindow().client(), &move);

    ASSERT_EQ(events.moves.size(), 1u);
    EXPECT_EQ(events.moves[0].button, 1);
    EXPECT_EQ(events.moves[0].shift, 3);
    EXPECT_FLOAT_EQ(events.moves[0].x, 150);
    EXPECT_FLOAT_EQ(events.moves[0].y, 300);
}

} // namespace
} // namespace updater::qtui
