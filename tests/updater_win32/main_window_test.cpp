// The main window's Win32 side looks as the form was designed: places, colours, menu, border;
// its controls take what the form gives them.

#include "win32_front.h"

#include <commctrl.h>

#include <gtest/gtest.h>

namespace updater::win32 {
namespace {

// Gives the control's outer rectangle in its parent's client coordinates, the ones the design
// uses. Both corners are converted in one call, the RECT being read as two points.
RECT placeInParent(HWND control)
{
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// One pixel of what the control draws, drawn into memory so that no screen is needed.
COLORREF drawnPixel(HWND control, int x, int y)
{
    RECT client{};
    GetClientRect(control, &client);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    // Made to match the screen and not the memory context, which starts with a one-pixel
    // monochrome bitmap and would give a bitmap without colours.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // The control paints its background and its contents into the context it is given, so the
    // window need not be visible.
    SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT | PRF_ERASEBKGND);
    const COLORREF pixel = GetPixel(memory, x, y);
    // A bitmap cannot be deleted while it is selected, so the old one goes back first; the pixel
    // has been read by then.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixel;
}

// Each name holds the design in twips, and the rectangle beside it holds the same in whole pixels,
// as left, top, right and bottom.
TEST(MainWindowLayout, ControlsSitAtTheirDesignedTwipsAt96Dpi)
{
    MainWindow window;
    ASSERT_EQ(window.dotsPerInchX(), 96) << "the expected pixels below are for 15 twips per pixel";
    struct Case {
        const char* control;
        HWND handle;
        RECT pixels;
        bool visible;
    };
    // Twips are divided by 15. For Image1, 157 / 15 = 10.47 gives a left of 10 and 120 / 15 = 8 a
    // top of 8; 5400 / 15 = 360 wide ends at 370 and 1725 / 15 = 115 high ends at 123. The line
    // has no height in the design and takes one pixel, from 256 to 257.
    const Case cases[] = {
        {"Image1 157,120 5400x1725", window.image1(), {10, 8, 370, 123}, true},
        {"lblStatus 157,1920 5400x1215", window.lblStatus(), {10, 128, 370, 209}, true},
        {"prgb1 157,3240 5400x255", window.prgb1(), {10, 216, 370, 233}, true},
        {"Line1 240,3840 to 5520,3840", window.line1(), {16, 256, 368, 257}, true},
        {"LogList 2880,3960 2430x1620", window.logList(), {192, 264, 354, 372}, false},
        {"lblDots 240,4080 1215x255", window.lblDots(), {16, 272, 97, 289}, true},
        {"Image3 2280,3960 480x480", window.image3(), {152, 264, 184, 296}, false},
        {"Image2 1680,3960 480x480", window.image2(), {112, 264, 144, 296}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        EXPECT_EQ(GetParent(c.handle), window.hwnd());
        const RECT at = placeInParent(c.handle);
        EXPECT_EQ(at.left, c.pixels.left);
        EXPECT_EQ(at.top, c.pixels.top);
        EXPECT_EQ(at.right, c.pixels.right);
        EXPECT_EQ(at.bottom, c.pixels.bottom);
        // The style bit is the control's own. IsWindowVisible would say no for all of them, as the
        // main window is not shown here.
        EXPECT_EQ((GetWindowLongW(c.handle, GWL_STYLE) & WS_VISIBLE) != 0, c.visible);
    }
    EXPECT_NE(SendMessageW(window.image1(), STM_GETIMAGE, IMAGE_BITMAP, 0), 0) << "the banner is compiled in";
    EXPECT_NE(SendMessageW(window.image2(), STM_GETICON, 0, 0), 0) << "the waiting icon is compiled in";

    // The design's size is that of the whole window, with caption and borders, so it is compared
    // with the outer rectangle: 5715 / 15 = 381 and 5940 / 15 = 396.
    RECT outer{};
    GetWindowRect(window.hwnd(), &outer);
    EXPECT_EQ(outer.right - outer.left, 381) << "5715 twips";
    EXPECT_EQ(outer.bottom - outer.top, 396) << "5940 twips";
}

TEST(MainWindowLayout, FixedSingleBorderWithoutMinimiseOrMaximiseBox)
{
    MainWindow window;
    const LONG style = GetWindowLongW(window.hwnd(), GWL_STYLE);
    EXPECT_TRUE(style & WS_CAPTION);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & WS_THICKFRAME);
    EXPECT_FALSE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
}

// 5805 by 4500 twips is 387 by 300 pixels outside. What caption, menu and borders leave must be at
// least 233 high, where the bar ends, and at most 256, where the line begins.
TEST(MainWindowLayout, RunningSizeShowsBannerStatusAndBarButNotTheLine)
{
    MainWindow window;
    window.setOuterSizeTwips(5805, 4500);
    RECT client{};
    GetClientRect(window.hwnd(), &client);
    EXPECT_GE(client.right, placeInParent(window.image1()).right);
    EXPECT_GE(client.bottom, placeInParent(window.prgb1()).bottom);
    EXPECT_LE(client.bottom, placeInParent(window.line1()).top);
}

TEST(Controls, ProgressBarTakesTheValueAndTheFormsColours)
{
    Win32Front front;
    ProgressControl& prgb1 = front.prgb1();
    const HWND bar = front.mainWindow().prgb1();
    // The bar itself holds whole numbers from 0 to 100: 50.4 goes to 50, 99.5 up to 100, and -3
    // and 250 stop at the ends. The control keeps the number it was given, so value() still
    // answers -3 or 250.
    const struct {
        float value;
        int position;
    } values[] = {{50.4f, 50}, {99.5f, 100}, {-3, 0}, {250, 100}, {0, 0}};
    for (const auto& v : values) {
        prgb1.setValue(v.value);
        EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), v.position) << v.value;
        EXPECT_FLOAT_EQ(prgb1.value(), v.value) << "the form reads back what it set, not the bar's whole number";
    }

    prgb1.setBarColour({1, 176, 75});
    prgb1.setBackgroundColour({255, 255, 255});
    EXPECT_EQ(SendMessageW(bar, PBM_GETBARCOLOR, 0, 0), RGB(1, 176, 75));
    EXPECT_EQ(SendMessageW(bar, PBM_GETBKCOLOR, 0, 0), RGB(255, 255, 255));

    // At half way, a point at a quarter of the width lies in the filled part and one at three
    // quarters in the empty part, both well clear of the edge between them.
    prgb1.setValue(50);
    RECT client{};
    GetClientRect(bar, &client);
    const int middle = client.bottom / 2;
    EXPECT_EQ(drawnPixel(bar, client.right / 4, middle), RGB(1, 176, 75)) << "the bar is drawn in the form's green";
    EXPECT_EQ(drawnPixel(bar, client.right * 3 / 4, middle), RGB(255, 255, 255));
}

TEST(Controls, TheBarIsNamedByAHiddenStaticJustBeforeIt)
{
    // A screen reader names a progress bar by the static before it in the z-order.
    Win32Front front;
    front.prgb1().setAccessibleName("Voortgang");
    // The previous window in the z-order is the one a screen reader would take. With no static of
    // its own before it, the bar would be called by whatever control came there.
    const HWND name = GetWindow(front.mainWindow().prgb1(), GW_HWNDPREV);
    ASSERT_NE(name, front.mainWindow().lblStatus()) << "the status would name the bar";
    wchar_t className[16] = {};
    GetClassNameW(name, className, 16);
    // Class names are the same in upper and lower case, so the comparison ignores it.
    EXPECT_EQ(_wcsicmp(className, L"Static"), 0);
    wchar_t text[32] = {};
    GetWindowTextW(name, text, 32);
    EXPECT_STREQ(text, L"Voortgang");
    EXPECT_FALSE(GetWindowLongW(name, GWL_STYLE) & WS_VISIBLE);
}

TEST(Controls, ListBoxKeepsTheJournalInOrder)
{
    Win32Front front;
    ListControl& list = front.logList();
    // The order is not alphabetical, "Success" comes twice and one entry has an accent, so
    // sorting, merging or a wrong conversion of the text would each show.
    const char* const entries[] = {"Port Open OK", "Success", "12A0523F", "De Halvoran wordt geüpdate", "Success"};
    for (const char* entry : entries) {
        list.addItem(entry);
    }
    ASSERT_EQ(list.count(), 5) << "unsorted, duplicates kept";
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list.item(i), entries[i]);
    }
    // An index just past the end or below zero gives an empty text, and so does index 0 once the
    // list is empty.
    EXPECT_EQ(list.item(5), "");
    EXPECT_EQ(list.item(-1), "");
    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.item(0), "");
}

TEST(Controls, LabelShowsCrLfAsALineBreakAndGivesBackWhatWasSet)
{
    Win32Front front;
    front.lblStatus().setText("Unit found\r\nSerial 12A0523 à");
    EXPECT_EQ(front.lblStatus().text(), "Unit found\r\nSerial 12A0523 à");
    // The window's own text is read as well, since text() alone would not show that the accent
    // reached the label correctly.
    wchar_t shown[64] = {};
    GetWindowTextW(front.mainWindow().lblStatus(), shown, 64);
    EXPECT_STREQ(shown, L"Unit found\r\nSerial 12A0523 \u00e0");
}

TEST(Controls, MenuCaptionsKeepTheirShortcuts)
{
    Win32Front front;
    auto& menu = front.menu();
    // The captions come back with their & but without the shortcut, which is only in the menu's
    // own text.
    EXPECT_EQ(menu.caption(ui::MenuItem::Menu), "&Menu");
    EXPECT_EQ(menu.caption(ui::MenuItem::Troubleshooting), "&Troubleshooting (Web)");
    EXPECT_EQ(menu.caption(ui::MenuItem::ShowLog), "&Show log");
    EXPECT_EQ(menu.caption(ui::MenuItem::Language), "&Language");
    EXPECT_EQ(menu.caption(ui::MenuItem::Exit), "E&xit");

    menu.setCaption(ui::MenuItem::Exit, "&Sluiten");
    menu.setCaption(ui::MenuItem::Menu, "&Menu");
    EXPECT_EQ(menu.caption(ui::MenuItem::Exit), "&Sluiten");
    wchar_t text[64] = {};
    // The new caption was set without a shortcut, yet the menu must show it followed by a tab and
    // Ctrl+X. The entry is looked up by its command, so its place in the menu does not matter.
    GetMenuStringW(front.mainWindow().mnuMain(), kExitCommand, text, 64, MF_BYCOMMAND);
    EXPECT_STREQ(text, L"&Sluiten\tCtrl+X");
    // An entry without a shortcut gets no tab.
    menu.setCaption(ui::MenuItem::ShowLog, "Afficher le &journal");
    GetMenuStringW(front.mainWindow().mnuMain(), kShowLogCommand, text, 64, MF_BYCOMMAND);
    EXPECT_STREQ(text, L"Afficher le &journal");
}

TEST(Controls, CaptionTakesAccentedText)
{
    Win32Front front;
    // The text goes to the window and back, so the accent has to survive the conversion both ways.
    front.window().setCaption("Mise à jour du Halvoran (v1.0.9)");
    EXPECT_EQ(front.window().caption(), "Mise à jour du Halvoran (v1.0.9)");
}

} // namespace
} // namespace updater::win32
