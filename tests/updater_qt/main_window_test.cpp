// The main window's Qt side looks as the form was designed: places, colours, fonts, menu.

#include "main_window.h"
#include "widget_controls.h"
#include "window_controls.h"

#include <QAction>
#include <QBackingStore>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <functional>

namespace updater::qtui {
namespace {

// One pixel as drawn. A small grab also keeps Qt from converting the picture on its thread
// pool, whose locks ThreadSanitizer cannot see.
QColor pixel(QWidget& widget, int x, int y)
{
    // grab() draws the widget into a pixmap, so this also works on a window that was never shown.
    // The coordinates are the widget's own, not the window's.
    return widget.grab(QRect(x, y, 1, 1)).toImage().pixelColor(0, 0);
}

TEST(MainWindowLayout, ControlsSitAtTheirDesignedTwipsAt96Dpi)
{
    MainWindow window;
    ASSERT_EQ(window.logicalDpiX(), 96) << "the expected pixels below are for 15 twips per pixel";
    struct Case {
        const char* control;
        // The lambdas below spell out QWidget& as their return type; without it they would deduce
        // a value, and a widget cannot be copied.
        std::function<QWidget&()> widget;
        QRect pixels;
        bool visible;
    };
    // Twips divided by 15 with the fraction dropped: 157 / 15 is 10.47 and gives 10, 1920 gives
    // 128 and 5400 gives 360. The line runs from 240 to 5520, so it is 5280 / 15 = 352 pixels wide
    // and one high.
    const Case cases[] = {
        {"Image1 157,120 5400x1725", [&]() -> QWidget& { return window.image1(); }, {10, 8, 360, 115}, true},
        {"lblStatus 157,1920 5400x1215",
         [&]() -> QWidget& { return window.lblStatus().widget(); },
         {10, 128, 360, 81},
         true},
        {"prgb1 157,3240 5400x255", [&]() -> QWidget& { return window.prgb1().widget(); }, {10, 216, 360, 17}, true},
        {"Line1 240,3840 to 5520,3840", [&]() -> QWidget& { return window.line1(); }, {16, 256, 352, 1}, true},
        {"LogList 2880,3960 2430x1620",
         [&]() -> QWidget& { return window.logList().widget(); },
         {192, 264, 162, 108},
         false},
        {"lblDots 240,4080 1215x255", [&]() -> QWidget& { return window.lblDots().widget(); }, {16, 272, 81, 17}, true},
        {"Image3 2280,3960 480x480", [&]() -> QWidget& { return window.image3(); }, {152, 264, 32, 32}, false},
        {"Image2 1680,3960 480x480", [&]() -> QWidget& { return window.image2(); }, {112, 264, 32, 32}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        EXPECT_EQ(c.widget().parentWidget(), &window.client());
        EXPECT_EQ(c.widget().geometry(), c.pixels);
        // The window is never shown here, so isVisible() would be false for every control.
        // isHidden() still tells which ones were hidden on their own.
        EXPECT_EQ(!c.widget().isHidden(), c.visible);
    }
    EXPECT_FALSE(window.image1().pixmap().isNull()) << "the banner is compiled in";
}

TEST(MainWindowLayout, WhiteOnBlackInTheDesignedFonts)
{
    MainWindow window;
    EXPECT_EQ(pixel(window.client(), 3, 3), QColor(Qt::black));
    // The line is a single pixel high, so 0 is the only row that can be sampled.
    EXPECT_EQ(pixel(window.line1(), 100, 0), QColor(Qt::white));

    const QLabel& status = window.lblStatus().widget();
    EXPECT_EQ(status.palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(status.palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_TRUE(status.font().bold());
    EXPECT_DOUBLE_EQ(status.font().pointSizeF(), 12.0);
    // This is the family that was asked for, not the one the system found, so the check holds on a
    // machine without that font.
    EXPECT_EQ(status.font().families().value(0), "Tahoma");
    EXPECT_TRUE(status.alignment().testFlag(Qt::AlignHCenter));

    QLabel& dots = window.lblDots().widget();
    EXPECT_EQ(dots.palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(pixel(dots, 1, 1), QColor(0x40, 0x40, 0x40));
    EXPECT_TRUE(dots.font().bold());
    EXPECT_DOUBLE_EQ(dots.font().pointSizeF(), 9.75);
}

TEST(MainWindowLayout, ProgressBarTakesTheFormsColoursAndShowsNoText)
{
    MainWindow window;
    ProgressControl prgb1(window.prgb1());
    prgb1.setBarColour({1, 176, 75});
    prgb1.setBackgroundColour({255, 255, 255});
    // The Qt bar holds whole numbers only, so 50.4 becomes 50 there, while the control keeps the
    // fraction for the form.
    prgb1.setValue(50.4f);

    QProgressBar& bar = window.prgb1().widget();
    EXPECT_EQ(bar.value(), 50);
    EXPECT_FLOAT_EQ(prgb1.value(), 50.4f) << "the form reads back what it set, not the bar's whole number";
    EXPECT_FALSE(bar.isTextVisible());
    const int middle = bar.height() / 2;
    // At about half full, the 360 pixel bar changes colour near 180. The samples at 90 and 270 lie
    // well to either side of that edge.
    EXPECT_EQ(pixel(bar, bar.width() / 4, middle), QColor(1, 176, 75));
    EXPECT_EQ(pixel(bar, bar.width() * 3 / 4, middle), QColor(255, 255, 255));
}

TEST(MainWindowLayout, CrLfInALabelIsALineBreak)
{
    MainWindow window;
    LabelControl lblStatus(window.lblStatus());
    lblStatus.setText("Unit found\r\nSerial 12A0523");
    EXPECT_EQ(window.lblStatus().widget().text(), "Unit found\nSerial 12A0523");
    // Only the widget's copy is converted; the form must read back exactly the text it set.
    EXPECT_EQ(lblStatus.text(), "Unit found\r\nSerial 12A0523");
    // One line of text is about one font height and two lines about two, so one and a half
    // separates them.
    EXPECT_GT(window.lblStatus().widget().sizeHint().height(),
              window.lblStatus().widget().fontMetrics().height() * 3 / 2)
        << "two lines are drawn";
}

// A program that only waits never shows its window: its controls are made at the first show,
// with what the form set before.
TEST(MainWindowLayout, ControlsAreMadeAtTheFirstShowWithWhatTheFormSetBefore)
{
    MainWindow window;
    LabelControl lblStatus(window.lblStatus());
    ProgressControl prgb1(window.prgb1());
    ListControl logList(window.logList());
    lblStatus.setText("Unit found\r\nSerial 12A0523");
    lblStatus.setAccessibleName("Status");
    prgb1.setValue(42);
    prgb1.setBarColour({1, 176, 75});
    // Clearing between the entries checks that the journal's state is carried over: if clear()
    // were lost, three entries would appear instead of one.
    logList.addItem("Port Open OK");
    logList.addItem("Device is removed");
    logList.clear();
    logList.addItem("Port Open OK");
    EXPECT_EQ(window.centralWidget(), nullptr);
    // made() is asked because it reports without building. widget() hands out a control even when
    // the window was never shown, as the layout test relies on, and would spoil this check.
    EXPECT_EQ(window.lblStatus().made(), nullptr);
    EXPECT_EQ(lblStatus.text(), "Unit found\r\nSerial 12A0523");
    ASSERT_EQ(logList.count(), 1);
    EXPECT_EQ(logList.item(0), "Port Open OK");

    window.show();
    // The same widget must come from widget() and made(), so asking again after the show does not
    // build a second label.
    QLabel& status = window.lblStatus().widget();
    EXPECT_EQ(&status, window.lblStatus().made());
    EXPECT_EQ(status.text(), "Unit found\nSerial 12A0523");
    EXPECT_EQ(status.accessibleName(), "Status");
    EXPECT_EQ(window.prgb1().widget().value(), 42);
    EXPECT_FALSE(window.prgb1().widget().isTextVisible());
    EXPECT_FALSE(window.prgb1().widget().styleSheet().isEmpty());
    ASSERT_EQ(window.logList().widget().count(), 1);
    EXPECT_EQ(window.logList().widget().item(0)->text(), "Port Open OK");

    // Before the show the text was stored for later; from now on each change has to reach the
    // existing label directly.
    lblStatus.setText("Update OK");
    EXPECT_EQ(status.text(), "Update OK") << "once made, the widget follows the form";
}

TEST(MainWindowLayout, RunningSizeShowsBannerStatusAndBarButNotTheLine)
{
    MainWindow window;
    // The client height has to fall between 233, the bar's bottom edge at 216 + 17, and 256, where
    // the line starts. QRect's right() and bottom() name the last pixel inside, hence the + 1 in
    // the checks.
    WindowControl(window).setSize(5805, 4500);
    window.show();
    const QWidget& client = window.client();
    EXPECT_GE(client.width(), window.image1().geometry().right() + 1);
    EXPECT_GE(client.height(), window.prgb1().widget().geometry().bottom() + 1);
    EXPECT_LE(client.height(), window.line1().geometry().top());
    EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "fixed size";
}

// The program waits hidden for hours: the window's pixels and its pictures are let go while it
// is hidden, and come back with it.
TEST(MainWindowLayout, HiddenItHoldsNoPixelsNorPicturesAndShownItHasThemAgain)
{
    MainWindow window;
    window.show();
    ASSERT_NE(window.backingStore(), nullptr);
    // Sampled while the picture is loaded, to prove later that the same banner is drawn again
    // after the hide.
    const QColor banner = pixel(window.image1(), 180, 57);

    window.hide();
    QElapsedTimer waited;
    waited.start();
    // Letting go is not immediate and needs the event loop, so events are run until the backing
    // store is gone, for five seconds at most.
    while (window.backingStore() != nullptr && waited.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(window.backingStore(), nullptr);
    // No further waiting happens here, so the pictures must be released no later than the pixels.
    EXPECT_TRUE(window.image1().pixmap().isNull());
    EXPECT_TRUE(window.image2().pixmap().isNull());

    window.show();
    EXPECT_NE(window.backingStore(), nullptr);
    // image3 is a hidden control, yet its picture has to be loaded again as well.
    EXPECT_FALSE(window.image3().pixmap().isNull());
    EXPECT_EQ(pixel(window.image1(), 180, 57), banner);
}

TEST(MainWindowLayout, MenuAsDesigned)
{
    MainWindow window;
    EXPECT_EQ(window.mnuMain().title(), "&Menu");
    struct Case {
        // A reference, because actions cannot be copied; the window must outlive the table.
        QAction& action;
        const char* text;
        QKeySequence shortcut;
    };
    const Case cases[] = {
        {window.mnuMainTroubleshooting(), "&Troubleshooting (Web)", QKeySequence(Qt::CTRL | Qt::Key_T)},
        {window.mnuMainShowLog(), "&Show log", QKeySequence()},
        {window.mnuMainLanguage(), "&Language", QKeySequence(Qt::CTRL | Qt::Key_L)},
        {window.mnuMainExit(), "E&xit", QKeySequence(Qt::CTRL | Qt::Key_X)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.action.text(), c.text);
        EXPECT_EQ(c.action.shortcut(), c.shortcut);
    }
    MenuControl menu(window);
    menu.setCaption(ui::MenuItem::Menu, "&Menu");
    menu.setCaption(ui::MenuItem::Exit, "&Sluiten");
    EXPECT_EQ(window.mnuMainExit().text(), "&Sluiten");
    // Changing one caption must leave the others alone, so an item not yet touched is read back.
    EXPECT_EQ(menu.caption(ui::MenuItem::Language), "&Language");
    menu.setCaption(ui::MenuItem::ShowLog, "Afficher le &journal");
    EXPECT_EQ(window.mnuMainShowLog().text(), "Afficher le &journal");
}

TEST(MainWindowLayout, NoMinimiseOrMaximiseBox)
{
    MainWindow window;
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
}

TEST(MainWindowLayout, WithoutANotificationAreaTheWindowStaysOnTheTaskList)
{
    MainWindow window;
    WindowControl control(window);
    // The expectation below is meant for a platform without a notification area, so the test stops
    // if there is one.
    ASSERT_FALSE(control.hasNotificationArea()) << "offscreen has none";
    control.removeFromTaskList();
    // Qt::Tool marks a tool window, which desktops commonly leave off the task list.
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::Tool)) << "a minimised window could not be reached again";
}

} // namespace
} // namespace updater::qtui
