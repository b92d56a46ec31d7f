// The chooser window: three flag buttons on black, a click gives the flag's index; modal at the
// first start, modeless and owned by the main window from the menu, one window at a time.

#include "language_chooser.h"
#include "language_window.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

namespace updater::qtui {
namespace {

// Closes whatever modal window is still up after a while, so a broken test fails, not hangs.
class ModalGuard {
public:
    // The timer needs a running event loop, which the modal window supplies. Being a member, it
    // ends with the guard and cannot fire into a later test.
    ModalGuard()
    {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                modal->close();
            }
        });
        timer_.start(5000);
    }

private:
    QTimer timer_;
};

TEST(LanguageWindow, ThreeFlagButtonsWithToolTipsOnBlack)
{
    LanguageWindow window(nullptr, {});
    // The rectangles below hold only at 96 dpi, where a pixel is 15 twips, so another resolution
    // stops the test here.
    ASSERT_EQ(window.logicalDpiX(), 96);
    EXPECT_EQ(window.windowTitle(), "Please Select Language");
    EXPECT_EQ(window.palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "fixed size";
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    struct Case {
        QRect pixels;
        const char* toolTip;
    };
    // Twips divided by 15 give the pixels: 360 is 24, 2760 is 184, 2295 is 153 and 1335 is 89. The
    // tool tips are in English, unlike the accessible names, which are in each language itself.
    const Case cases[] = {
        {{24, 24, 153, 89}, "English"}, // 360,360 2295x1335 twips
        {{184, 24, 153, 89}, "French"}, // 2760,360
        {{24, 120, 153, 89}, "Dutch"},  // 360,1800
    };
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        const QPushButton& button = window.cmdLanguage(index);
        EXPECT_EQ(button.geometry(), cases[index].pixels);
        EXPECT_EQ(button.toolTip(), cases[index].toolTip);
        EXPECT_TRUE(button.text().isEmpty());
        EXPECT_FALSE(button.icon().isNull()) << "a flag picture";
        EXPECT_TRUE(window.rect().contains(button.geometry())) << "no flag is cut off";
    }
}

TEST(LanguageChooser, ModalReturnsWhenTheClickedFlagClosesIt)
{
    QWidget owner;
    LanguageChooserControl chooser(owner);
    std::vector<int> clicks;
    // The handler closes the chooser itself, and that close is what lets showModal() return.
    chooser.setClickHandler([&](int index) {
        clicks.push_back(index);
        chooser.close();
    });
    ModalGuard guard;
    // showModal() blocks, so the click is queued beforehand; the zero timer fires once the modal
    // loop runs and the window exists.
    QTimer::singleShot(0, [&] {
        // A failed ASSERT leaves only this lambda, not the test; the guard then ends the modal
        // loop after five seconds.
        ASSERT_NE(chooser.window(), nullptr);
        EXPECT_TRUE(chooser.window()->isModal());
        EXPECT_EQ(chooser.window()->parentWidget(), nullptr) << "no owner at the first start";
        chooser.window()->cmdLanguage(1).click();
    });
    chooser.showModal();
    EXPECT_EQ(clicks, std::vector<int>{1});
    EXPECT_FALSE(chooser.loaded());
}

TEST(LanguageChooser, ModalEndsWithTheCloseBoxWithoutAChoice)
{
    QWidget owner;
    LanguageChooserControl chooser(owner);
    int clicks = 0;
    chooser.setClickHandler([&](int) { ++clicks; });
    ModalGuard guard;
    QTimer::singleShot(0, [&] {
        // If no window is found nothing is closed here, and the guard has to end the wait.
        if (LanguageWindow* window = chooser.window()) {
            window->close();
        }
    });
    chooser.showModal();
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(chooser.loaded());
}

TEST(LanguageChooser, ModelessIsOwnedAndShownAgainWhileOpen)
{
    QWidget owner;
    LanguageChooserControl chooser(owner);
    std::vector<int> clicks;
    chooser.setClickHandler([&](int index) { clicks.push_back(index); });

    chooser.showModeless();
    // Kept to show that a second showModeless() reuses the open window instead of making another.
    LanguageWindow* first = chooser.window();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(chooser.loaded());
    // The modal window has no parent although its chooser was given an owner too; only the
    // modeless one is tied to it.
    EXPECT_EQ(first->parentWidget(), &owner);
    EXPECT_FALSE(first->isModal());
    EXPECT_TRUE(first->isVisible());

    chooser.showModeless();
    EXPECT_EQ(chooser.window(), first) << "one chooser window at a time";

    first->cmdLanguage(2).click();
    EXPECT_EQ(clicks, std::vector<int>{2});

    first->close();
    // The pointer in first is not used from here on, since the window may be gone; the reopened
    // one is fetched anew from the chooser.
    EXPECT_FALSE(chooser.loaded()) << "the close box closes it";
    chooser.showModeless();
    EXPECT_TRUE(chooser.loaded());
    ASSERT_NE(chooser.window(), nullptr);
    EXPECT_TRUE(chooser.window()->isVisible());
    chooser.close();
    EXPECT_FALSE(chooser.loaded());
}

} // namespace
} // namespace updater::qtui
