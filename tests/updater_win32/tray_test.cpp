// The tray icon goes to the real shell: add, modify and delete succeed for the form's record,
// and the shell's callback for a click on the icon reaches the form as a mouse move.

#include "pump_until.h"
#include "recording_events.h"
#include "text.h"
#include "win32_front.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace updater::win32 {
namespace {

ui::NotifyIconData record(platform::WindowHandle window, std::uint32_t icon, const char* tip,
                          std::uint32_t callbackMessage = WM_MOUSEMOVE)
{
    ui::NotifyIconData data;
    data.window = window;
    data.id = 1;
    data.flags = 7; // callback message, icon and tip
    data.callbackMessage = callbackMessage;
    data.icon = icon;
    data.tip = tip;
    return data;
}

class TrayTest : public ::testing::Test {
protected:
    TrayTest()
    {
        front.setEvents(&events);
        front.window().setVisible(true);
        front.window().setVisible(false);
    }
    ~TrayTest() override { front.tray().notify(ui::NIM_DELETE, record(front.window().handle(), 0, "")); }

    testing::RecordingEvents events;
    Win32Front front;
};

TEST_F(TrayTest, TheShellKeepsOneIconForTheForm)
{
    const auto waiting = record(front.window().handle(), ui::kWaitingIcon, "Waiting for Halvoran..");
    const auto busy =
        record(front.window().handle(), ui::kBusyIcon,
               "Päivitys. Odota.. and a tip far longer than the sixty-three bytes the shell's record holds");
    TrayControl& tray = front.tray();
    EXPECT_NE(tray.icon(ui::kWaitingIcon), nullptr);
    EXPECT_NE(tray.icon(ui::kBusyIcon), nullptr);
    EXPECT_TRUE(tray.notify(ui::NIM_ADD, waiting));
    EXPECT_TRUE(tray.notify(ui::NIM_MODIFY, busy)) << "a tip that is too long is cut, not refused";
    EXPECT_TRUE(tray.notify(ui::NIM_MODIFY, waiting));
    EXPECT_TRUE(tray.notify(ui::NIM_DELETE, waiting));
    EXPECT_FALSE(tray.notify(ui::NIM_MODIFY, waiting)) << "no icon any more";
    EXPECT_TRUE(tray.notify(ui::NIM_ADD, waiting)) << "it comes back";

    auto stranger = waiting;
    stranger.window = front.window().handle() + 1;
    EXPECT_FALSE(tray.notify(ui::NIM_MODIFY, stranger)) << "a record for another window is not the form's";
}

// A notification on the icon: the shell takes it whole, however long its texts.
TEST_F(TrayTest, TheShellTakesANotificationOnTheIcon)
{
    auto told = record(front.window().handle(), ui::kWaitingIcon, "Waiting for Halvoran..");
    TrayControl& tray = front.tray();
    ASSERT_TRUE(tray.notify(ui::NIM_ADD, told));
    told.flags |= ui::NIF_INFO;
    told.infoTitle = "Halvoran Updater";
    told.info = "Download complete, please disconnect the Halvoran from the PC.\r\nSecond line";
    EXPECT_TRUE(tray.notify(ui::NIM_MODIFY, told));
    told.infoTitle = std::string(100, 't');
    told.info = std::string(254, 'i') + "\U0001D11E and more";
    EXPECT_TRUE(tray.notify(ui::NIM_MODIFY, told)) << "texts too long for the record are cut, not refused";
    EXPECT_TRUE(tray.notify(ui::NIM_DELETE, told));
    EXPECT_FALSE(tray.notify(ui::NIM_MODIFY, told)) << "no icon to show it on";
}

// The notification's fields hold 255 and 63 UTF-16 units and a zero: what does not fit is cut,
// never between the halves of a pair.
TEST(TrayNotification, TextIsCutToTheFieldWithoutSplittingAPair)
{
    const std::string clef = "\U0001D11E"; // one character, two UTF-16 units
    const std::wstring wideClef = L"\U0001D11E";
    struct Case {
        std::string text;
        std::size_t units;
        std::wstring cut;
    };
    const Case cases[] = {
        {"abc", 3, L"abc"},
        {"abcd", 3, L"abc"},
        {"ab" + clef, 3, L"ab"},
        {"a" + clef + "b", 3, L"a" + wideClef},
        {clef, 1, L""},
        {"", 5, L""},
        {std::string(300, 'i'), 255, std::wstring(255, L'i')},
        {"M\u00e4\u00e4r\u00e4", 4, L"M\u00e4\u00e4r"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(widenCut(c.text, c.units), c.cut) << c.text << " in " << c.units;
    }
}

// The shell's tip field holds 63 bytes and a zero, in the system's code page (Windows-1252 here).
TEST(TrayTip, IsCutToTheShellsFieldInItsCodePage)
{
    const std::string plain(80, 'a');
    std::string tip;
    for (int i = 0; i < 40; ++i) {
        tip += "\u00e4"; // two bytes of UTF-8, one in the code page
    }
    EXPECT_EQ(toAnsi(tip, 63), std::string(40, '\xe4'));
    EXPECT_EQ(toAnsi(tip + tip, 63), std::string(63, '\xe4'));
    EXPECT_EQ(toAnsi(plain, 63).size(), 63u);
    EXPECT_EQ(toAnsi("Odottaa Vizodozod.."), "Odottaa Vizodozod..");
}

// The shell posts the record's callback message to the main window, with the icon's id and
// the mouse message; the form sees a mouse move whose x, in twips, is the mouse message.
TEST_F(TrayTest, TheShellsCallbackReachesTheFormAsAMouseMove)
{
    ASSERT_TRUE(front.tray().notify(ui::NIM_ADD, record(front.window().handle(), ui::kWaitingIcon, "tip")));
    // Ordinary moves of the mouse over the window may come too, with other numbers.
    const auto received = [&](float x) {
        return std::any_of(events.moves.begin(), events.moves.end(),
                           [x](const testing::MouseMove& move) { return move.x == x && move.y == 0; });
    };
    for (const UINT mouseMessage : std::initializer_list<UINT>{WM_LBUTTONDBLCLK, WM_RBUTTONUP}) {
        PostMessageW(front.mainWindow().hwnd(), WM_MOUSEMOVE, 1, static_cast<LPARAM>(mouseMessage));
        EXPECT_TRUE(pumpUntil(front.events(), [&] { return received(static_cast<float>(mouseMessage) * 15.0f); }))
            << mouseMessage;
    }
}

} // namespace
} // namespace updater::win32
