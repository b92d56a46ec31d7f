// The language chooser: three flag buttons where they were designed, each with its tip; a click
// reaches the handler with the button's index, modal or modeless.

#include "form_layout.h"
#include "language_chooser.h"
#include "recording_events.h"
#include "win32_front.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <vector>

namespace updater::win32 {
namespace {

// Clicks are collected in order. With closeOnClick set, the first click also closes the chooser,
// which is what lets showModal return; a test that needs several clicks on one window clears it.
class ChooserTest : public ::testing::Test {
protected:
    ChooserTest()
    {
        front.chooser().setClickHandler([this](int index) {
            // Noted before the close, so the index is kept whatever closing does to the window.
            clicks.push_back(index);
            if (closeOnClick) {
                front.chooser().close();
            }
        });
    }

    Win32Front front;
    std::vector<int> clicks;
    bool closeOnClick = true;
};

// What the modal chooser does once its loop runs: a thread timer fires inside that loop.
std::function<void()> gInModalLoop;
// A timer without a window gets its id from the system, which hands it over here. It is killed
// before the action runs, so the action happens once even if it takes longer than the interval.
void CALLBACK runInModalLoop(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(nullptr, id);
    if (gInModalLoop) {
        gInModalLoop();
    }
}

TEST_F(ChooserTest, ModalChooserReturnsOnAFlagsClickWithItsIndex)
{
    bool ownerDisabled = false;
    // showModal does not return until the chooser closes, so what is to happen meanwhile is left
    // here first and started by the timer. The owner's state has to be read inside the loop, as it
    // is enabled again by the time the call returns.
    gInModalLoop = [&] {
        ownerDisabled = IsWindowEnabled(front.mainWindow().hwnd()) == FALSE;
        // A sent click runs the handler, and with it the close, before SendMessageW returns.
        SendMessageW(front.chooser().cmdLanguage(2), BM_CLICK, 0, 0);
    };
    SetTimer(nullptr, 0, 10, runInModalLoop);
    front.chooser().showModal();
    // The action refers to locals of this test and must not outlive it.
    gInModalLoop = nullptr;

    EXPECT_EQ(clicks, std::vector<int>{2});
    EXPECT_FALSE(front.chooser().loaded());
    EXPECT_TRUE(ownerDisabled) << "the main window waits while the chooser is open";
    EXPECT_TRUE(IsWindowEnabled(front.mainWindow().hwnd()));
}

TEST_F(ChooserTest, ModalChooserClosedWithItsCloseBoxReturnsWithoutAChoice)
{
    // Posted and not sent, so the close is taken from the queue by the modal loop itself, after
    // the timer's callback has returned.
    gInModalLoop = [&] { PostMessageW(front.chooser().window(), WM_CLOSE, 0, 0); };
    SetTimer(nullptr, 0, 10, runInModalLoop);
    front.chooser().showModal();
    gInModalLoop = nullptr;
    EXPECT_TRUE(clicks.empty());
    EXPECT_FALSE(front.chooser().loaded());
}

TEST_F(ChooserTest, ModelessChooserIsOwnedByTheMainWindowAndOpenOnlyOnce)
{
    // Two flags are clicked on the same window below; a close at the first would take the second
    // button away.
    closeOnClick = false;
    LanguageChooserControl& chooser = front.chooser();
    chooser.showModeless();
    ASSERT_TRUE(chooser.loaded());
    const HWND first = chooser.window();
    EXPECT_EQ(GetWindow(first, GW_OWNER), front.mainWindow().hwnd());
    // A second call while the chooser is open must keep the window, so the handle is compared and
    // not just loaded().
    chooser.showModeless();
    EXPECT_EQ(chooser.window(), first) << "the same window again";

    SendMessageW(chooser.cmdLanguage(0), BM_CLICK, 0, 0);
    SendMessageW(chooser.cmdLanguage(1), BM_CLICK, 0, 0);
    EXPECT_EQ(clicks, (std::vector<int>{0, 1}));
    chooser.close();
    EXPECT_FALSE(chooser.loaded());
    EXPECT_FALSE(IsWindow(first));
}

TEST_F(ChooserTest, EachFlagIsNamedInItsOwnLanguageForAScreenReader)
{
    // A button's text is its name to a screen reader, though a bitmap button does not draw it.
    LanguageChooserControl& chooser = front.chooser();
    chooser.showModeless();
    ASSERT_TRUE(chooser.loaded());
    // These are the names in each language itself; the tips, checked in the next test, are the
    // English words for the same flags.
    const wchar_t* const names[] = {L"English", L"Fran\u00e7ais", L"Nederlands"};
    for (int index = 0; index < 3; ++index) {
        wchar_t name[32] = {};
        GetWindowTextW(chooser.cmdLanguage(index), name, 32);
        EXPECT_STREQ(name, names[index]) << index;
    }
}

TEST_F(ChooserTest, FlagsSitAtTheirDesignedPlacesWithTheirTips)
{
    LanguageChooserControl& chooser = front.chooser();
    chooser.showModeless();
    ASSERT_TRUE(chooser.loaded());
    wchar_t caption[64] = {};
    GetWindowTextW(chooser.window(), caption, 64);
    EXPECT_STREQ(caption, L"Please Select Language");
    const LONG style = GetWindowLongW(chooser.window(), GWL_STYLE);
    EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));

    // Client pixels at 15 twips each: the size of 2295 by 1335 twips comes to 153 by 89.
    const struct {
        POINT at;
        const wchar_t* tip;
    } flags[] = {{{24, 24}, L"English"}, {{184, 24}, L"French"}, {{24, 120}, L"Dutch"}};
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        HWND button = chooser.cmdLanguage(index);
        RECT rect{};
        GetWindowRect(button, &rect);
        // A RECT is two points in a row, so both corners go from screen to client coordinates in
        // one call.
        MapWindowPoints(nullptr, chooser.window(), reinterpret_cast<POINT*>(&rect), 2);
        EXPECT_EQ(rect.left, flags[index].at.x);
        EXPECT_EQ(rect.top, flags[index].at.y);
        EXPECT_EQ(rect.right - rect.left, 153) << "2295 twips";
        EXPECT_EQ(rect.bottom - rect.top, 89) << "1335 twips";
        EXPECT_NE(SendMessageW(button, BM_GETIMAGE, IMAGE_BITMAP, 0), 0) << "a flag picture";

        wchar_t tip[32] = {};
        TOOLINFOW tool{};
        // This size leaves out the structure's last member, so older common controls accept it
        // too.
        tool.cbSize = TTTOOLINFOW_V2_SIZE;
        // The window and the id together find the tool; the id is the button's own handle.
        tool.hwnd = chooser.window();
        tool.uId = reinterpret_cast<UINT_PTR>(button);
        tool.lpszText = tip;
        SendMessageW(chooser.toolTips(), TTM_GETTEXTW, std::size(tip), reinterpret_cast<LPARAM>(&tool));
        EXPECT_STREQ(tip, flags[index].tip);
    }
    // The third flag is the lowest: it starts at 120 and is 89 high, so the client area must reach
    // at least 209.
    RECT client{};
    GetClientRect(chooser.window(), &client);
    RECT lowest{};
    GetWindowRect(chooser.cmdLanguage(2), &lowest);
    MapWindowPoints(nullptr, chooser.window(), reinterpret_cast<POINT*>(&lowest), 2);
    EXPECT_GE(client.bottom, lowest.bottom) << "the lowest flag is not cut";
}

} // namespace
} // namespace updater::win32
