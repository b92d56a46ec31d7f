// The tray seam keeps the icon record as the shell does, and hands the icon's mouse input to the
// form as the shell's callback: a mouse move whose x is the mouse message.

#include "qt_front.h"
#include "recording_events.h"

#include <gtest/gtest.h>

namespace updater::qtui {
namespace {

// Builds a record with its callback message, icon and tip all marked as valid. The id is the same
// each time, so an add, a modify and a delete from here speak of the same icon. The default
// callback message is the one the form listens to; a test passes another to see it ignored.
ui::NotifyIconData record(platform::WindowHandle window, std::uint32_t icon, const char* tip,
                          std::uint32_t callbackMessage = WM_MOUSEMOVE)
{
    ui::NotifyIconData data;
    data.window = window;
    data.id = 1;
    data.flags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.callbackMessage = callbackMessage;
    data.icon = icon;
    data.tip = tip;
    return data;
}

TEST(TrayIcon, KeepsOneIconAsTheShellDoes)
{
    TrayControl tray({});
    const auto waiting = record(7, ui::kWaitingIcon, "Waiting for Halvoran..");
    const auto busy = record(7, ui::kBusyIcon, "Updating Halvoran. Please Wait..");
    struct Step {
        const char* name;
        std::uint32_t command;
        const ui::NotifyIconData& data;
        bool accepted;
        bool presentAfter;
    };
    // One tray goes through all the steps in order, so each row relies on what the row before
    // left. For example, the second add fails only because the first is still up, and the last add
    // works only because of the delete.
    const Step steps[] = {
        {"a modify before any add finds no icon", ui::NIM_MODIFY, busy, false, false},
        {"the first add puts the icon up", ui::NIM_ADD, waiting, true, true},
        {"a second add fails without effect", ui::NIM_ADD, busy, false, true},
        {"a modify changes it", ui::NIM_MODIFY, busy, true, true},
        {"delete takes it away", ui::NIM_DELETE, busy, true, false},
        {"a second delete finds nothing", ui::NIM_DELETE, busy, false, false},
        {"an add after delete brings it back", ui::NIM_ADD, waiting, true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(tray.notify(step.command, step.data), step.accepted);
        EXPECT_EQ(tray.present(), step.presentAfter);
    }
    // The modify had put the busy icon and tip in the record. Finding the waiting ones here shows
    // that the add after the delete took the new data whole.
    EXPECT_EQ(tray.record().icon, ui::kWaitingIcon);
    EXPECT_EQ(tray.record().tip, "Waiting for Halvoran..");
    EXPECT_EQ(tray.icon().toolTip(), "Waiting for Halvoran..");
    EXPECT_FALSE(tray.icon().icon().isNull());

    // Members whose flag is clear stay as they were.
    auto tipOnly = busy;
    // The record still carries the busy icon, but only its tip is marked valid. The result must be
    // a mix: the waiting icon kept, the busy tip taken.
    tipOnly.flags = NIF_TIP;
    ASSERT_TRUE(tray.notify(ui::NIM_MODIFY, tipOnly));
    EXPECT_EQ(tray.record().icon, ui::kWaitingIcon);
    EXPECT_EQ(tray.record().tip, busy.tip);
}

// A notification is shown once, for the record that asks for it, and leaves the tip alone.
TEST(TrayIcon, ShowsANotificationOnlyForARecordThatAsksForIt)
{
    TrayControl tray({});
    auto waiting = record(7, ui::kWaitingIcon, "Waiting for Halvoran..");
    ASSERT_TRUE(tray.notify(ui::NIM_ADD, waiting));
    EXPECT_EQ(tray.notifications(), 0);
    auto told = waiting;
    told.flags |= ui::NIF_INFO;
    told.infoTitle = "Halvoran Updater";
    told.info = "Update failed, Reconnect Halvoran";
    ASSERT_TRUE(tray.notify(ui::NIM_MODIFY, told));
    EXPECT_EQ(tray.notifications(), 1);
    EXPECT_EQ(tray.icon().toolTip(), "Waiting for Halvoran..");
    // The same icon modified again without NIF_INFO: the count stays at 1, so the earlier text is
    // not shown a second time.
    ASSERT_TRUE(tray.notify(ui::NIM_MODIFY, waiting));
    EXPECT_EQ(tray.notifications(), 1);
    EXPECT_TRUE(tray.notify(ui::NIM_DELETE, waiting));
    // The record asks for a notification, but the modify is refused first, and the count below
    // must not move.
    EXPECT_FALSE(tray.notify(ui::NIM_MODIFY, told)) << "no icon to notify from";
    EXPECT_EQ(tray.notifications(), 1);
}

// A server's message reaches a notification service that reads markup as text, never as a link.
TEST(TrayIcon, ANotificationServiceThatReadsMarkupGetsTheTextEscaped)
{
    // Holds each character that matters: quotes, angle brackets, an ampersand and a CR LF. The
    // line break becomes a single LF in both modes, while the escaping is done only for a service
    // that reads markup. The lone & must come out as &amp; once, and the & of the other entities
    // must not be escaped again.
    const std::string message = "*** An Error has occurred ***\r\n<a href=\"https://x.example\">fix</a> & <b>now</b>";
    EXPECT_EQ(notificationText(message, true),
              "*** An Error has occurred ***\n&lt;a href=&quot;https://x.example&quot;&gt;fix&lt;/a&gt; &amp; "
              "&lt;b&gt;now&lt;/b&gt;");
    EXPECT_EQ(notificationText(message, false),
              "*** An Error has occurred ***\n<a href=\"https://x.example\">fix</a> & <b>now</b>");
}

// The front is given a pointer to the recorder, so events is declared before front and is
// destroyed after it.
class TrayMouse : public ::testing::Test {
protected:
    TrayMouse()
    {
        front.setEvents(&events);
        front.mainWindow().show();
    }

    // Raises Qt's own signal by hand, so the tests need neither a real notification area nor a
    // mouse.
    void activate(QSystemTrayIcon::ActivationReason reason) { Q_EMIT front.tray().icon().activated(reason); }

    testing::RecordingEvents events;
    QtFront front;
};

TEST_F(TrayMouse, DoubleClickAndRightReleaseReachTheFormAsMouseMessagesInTwips)
{
    // The expected values below count on 15 twips per pixel; on another scale they would be wrong,
    // so the test stops here.
    ASSERT_DOUBLE_EQ(front.window().twipsPerPixelX(), 15.0);
    front.tray().notify(ui::NIM_ADD, record(front.window().handle(), ui::kWaitingIcon, "tip"));
    struct Case {
        QSystemTrayIcon::ActivationReason reason;
        float x;
    };
    // x is the mouse message times the twips per pixel, as if the message number were a pixel
    // position. A double click is 515, so 515 * 15 = 7725; the right button's release is 517,
    // giving 7755; the left button's release is 514, giving 7710.
    const Case cases[] = {
        {QSystemTrayIcon::DoubleClick, 515 * 15.0f},
        {QSystemTrayIcon::Context, 517 * 15.0f},
        {QSystemTrayIcon::Trigger, 514 * 15.0f},
    };
    for (const Case& c : cases) {
        // Emptied each round, so that a size of 1 means this activation gave exactly one move.
        events.moves.clear();
        activate(c.reason);
        ASSERT_EQ(events.moves.size(), 1u) << c.reason;
        EXPECT_FLOAT_EQ(events.moves[0].x, c.x) << c.reason;
        EXPECT_EQ(events.moves[0].button, 0);
        EXPECT_FLOAT_EQ(events.moves[0].y, 0);
    }
}

TEST_F(TrayMouse, NothingArrivesWithoutAnIconOrForAnotherCallbackMessage)
{
    activate(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(events.moves.empty()) << "no icon yet";

    front.tray().notify(ui::NIM_ADD, record(front.window().handle(), ui::kWaitingIcon, "tip", 0x0401));
    activate(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(events.moves.empty()) << "the form only listens to the mouse-move callback";

    // The mouse-move callback is put in place before the icon is deleted. Without this step the
    // silence below could still come from the other callback message and would prove nothing about
    // the missing icon.
    front.tray().notify(ui::NIM_MODIFY, record(front.window().handle(), ui::kWaitingIcon, "tip"));
    front.tray().notify(ui::NIM_DELETE, record(front.window().handle(), ui::kWaitingIcon, "tip"));
    activate(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(events.moves.empty()) << "the icon is gone";
}

} // namespace
} // namespace updater::qtui
