// The main window's messages reach the form as its events: the first show runs Load then
// Resize, the close box asks QueryUnload, the menu and its keys give their clicks, a mouse move
// (the tray's callback among them) comes in twips.

#include "frmMain.h"
#include "recording_events.h"
#include "text.h"
#include "text_catalogue.h"
#include "win32_front.h"

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <vector>

namespace updater::win32 {
namespace {

class FormEventsTest : public ::testing::Test {
protected:
    FormEventsTest() { front.setEvents(&events); }

    HWND hwnd() { return front.mainWindow().hwnd(); }

    testing::RecordingEvents events;
    Win32Front front;
};

TEST_F(FormEventsTest, FirstShowRunsLoadBeforeTheWindowAppearsThenResize)
{
    bool visibleDuringLoad = true;
    events.onLoad = [&] { visibleDuringLoad = front.window().visible(); };
    front.window().setVisible(true);
    EXPECT_FALSE(visibleDuringLoad);
    ASSERT_GE(events.log.size(), 2u);
    EXPECT_EQ(events.log[0], "load");
    EXPECT_EQ(events.log[1], "resize");
    EXPECT_TRUE(front.window().visible());

    events.log.clear();
    front.window().setVisible(false);
    front.window().setVisible(true);
    EXPECT_EQ(std::count(events.log.begin(), events.log.end(), "load"), 0) << "Load runs once";
}

TEST_F(FormEventsTest, LoadThatMinimisesLeavesTheWindowHidden)
{
    events.onLoad = [&] { front.window().setState(ui::WindowState::Minimised); };
    front.window().setVisible(true);
    EXPECT_FALSE(front.window().visible()) << "it never flashes up on its way to the notification area";
    EXPECT_EQ(front.window().state(), ui::WindowState::Minimised);
    EXPECT_EQ(events.log.back(), "resize");

    // A double-click on the icon: visible, then restored, as the form asks.
    front.window().setVisible(true);
    front.window().setState(ui::WindowState::Normal);
    EXPECT_TRUE(front.window().visible());
    EXPECT_EQ(front.window().state(), ui::WindowState::Normal);
    EXPECT_FALSE(IsIconic(hwnd()));
}

TEST_F(FormEventsTest, CloseBoxAsksQueryUnloadAndACancelKeepsTheForm)
{
    front.window().setVisible(true);
    events.log.clear();
    events.cancelWith = -1;
    SendMessageW(hwnd(), WM_CLOSE, 0, 0);
    EXPECT_EQ(events.log, std::vector<std::string>{"queryUnload 0"});
    EXPECT_FALSE(front.mainWindow().unloaded());
    EXPECT_TRUE(IsWindow(hwnd()));
}

TEST_F(FormEventsTest, MenuCommandsAndTheirKeysReachTheForm)
{
    front.window().setVisible(true);
    events.log.clear();
    for (UINT command : {kTroubleshootingCommand, kShowLogCommand, kLanguageCommand, kExitCommand}) {
        SendMessageW(hwnd(), WM_COMMAND, MAKEWPARAM(command, 0), 0);
    }
    EXPECT_EQ(events.log, (std::vector<std::string>{"troubleshooting", "show log", "language", "exit"}));

    // Ctrl+L typed in the window goes through the accelerators of every loop.
    events.log.clear();
    SetFocus(hwnd());
    MSG key{hwnd(), WM_KEYDOWN, 'L', 0, 0, {}};
    const bool control = GetKeyState(VK_CONTROL) < 0;
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    dispatch(key);
    keys[VK_CONTROL] = control ? 0x80 : 0;
    SetKeyboardState(keys);
    EXPECT_EQ(events.log, std::vector<std::string>{"language"});
}

TEST_F(FormEventsTest, MouseMovesArriveInTwipsAndTheTrayCallbackCarriesItsMessageInX)
{
    front.window().setVisible(true);
    ASSERT_DOUBLE_EQ(front.window().twipsPerPixelX(), 15.0);
    SendMessageW(hwnd(), WM_MOUSEMOVE, MK_SHIFT, MAKELPARAM(20, 10));
    // What the shell sends for a double-click on the icon: the icon's id, the mouse message.
    SendMessageW(hwnd(), WM_MOUSEMOVE, 1, WM_LBUTTONDBLCLK);
    ASSERT_EQ(events.moves.size(), 2u);
    EXPECT_FLOAT_EQ(events.moves[0].x, 300);
    EXPECT_FLOAT_EQ(events.moves[0].y, 150);
    EXPECT_EQ(events.moves[0].shift, 1);
    EXPECT_FLOAT_EQ(events.moves[1].x, 515 * 15.0f);
    EXPECT_FLOAT_EQ(events.moves[1].y, 0);
}

TEST_F(FormEventsTest, NothingIsRoutedBeforeLoad)
{
    SendMessageW(hwnd(), WM_COMMAND, MAKEWPARAM(kExitCommand, 0), 0);
    SendMessageW(hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(1, 1));
    EXPECT_TRUE(events.log.empty());
    EXPECT_TRUE(events.moves.empty());
}

// While the unit is programmed the session's end is refused, with the reason on the window;
// after it the session may end. Where the system cannot say the window's reason (Wine), only the
// answers are checked.
TEST_F(FormEventsTest, TheSessionCannotEndWhileTheUnitIsProgrammed)
{
    FrmMain form(front.controls());
    using Query = BOOL(WINAPI*)(HWND, LPWSTR, DWORD*);
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "ShutdownBlockReasonQuery")));
    if (query == nullptr) {
        std::cout << "this system cannot tell the shutdown block reason: only the answers are checked\n";
    }
    const auto reason = [&]() -> std::optional<std::wstring> {
        WCHAR text[256] = {};
        DWORD length = 256;
        if (query(hwnd(), text, &length) == FALSE) {
            return std::nullopt;
        }
        return std::wstring(text);
    };
    const auto endAllowed = [&] { return SendMessageW(hwnd(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF) != FALSE; };

    EXPECT_TRUE(endAllowed());
    form.BeginProgramming();
    EXPECT_FALSE(endAllowed());
    if (query != nullptr) {
        EXPECT_EQ(reason(), widen(Text(TextId::ProgrammingBlocksSleep)));
    }
    form.EndProgramming();
    EXPECT_TRUE(endAllowed());
    if (query != nullptr) {
        EXPECT_EQ(reason(), std::nullopt);
    }
}

} // namespace
} // namespace updater::win32
