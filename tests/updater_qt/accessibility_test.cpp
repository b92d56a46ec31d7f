// What a screen reader finds through Qt's accessibility interface on the real widgets: the
// flags by their languages' own names, the bar and the status by name, and not the journal,
// which lies off the window.

#include "language_window.h"
#include "main_window.h"
#include "widget_controls.h"

#include "program_state.h"

#include <QAccessible>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <stdexcept>

namespace updater::qtui {
namespace {

// Queries real widgets through Qt's accessibility layer and checks names, roles, texts and the
// invisible state. accessible() turns a missing interface into an exception, so a test fails with
// a reason instead of dereferencing null, and nameOf() builds on it. The flag test varies the
// global intLanguage around a LanguageWindow; the other two build a MainWindow and fill it through
// the control wrappers.
QAccessibleInterface& accessible(QObject& object)
{
    QAccessibleInterface* found = QAccessible::queryAccessibleInterface(&object);
    if (found == nullptr) {
        throw std::runtime_error("no accessible interface");
    }
    return *found;
}

QString nameOf(QObject& object)
{
    return accessible(object).text(QAccessible::Name);
}

TEST(Accessibility, FlagsAreNamedInTheirOwnLanguageWhateverTheChosenOne)
{
    // intLanguage is a global that later tests in the same binary also see, so its value is put
    // back at the end.
    const std::int16_t before = intLanguage;
    for (const std::int16_t chosen : {std::int16_t{0}, std::int16_t{1}, std::int16_t{2}}) {
        SCOPED_TRACE(chosen);
        // Set before the window is built, so names picked by the chosen language would show up as
        // a mismatch.
        intLanguage = chosen;
        LanguageWindow window(nullptr, {});
        EXPECT_EQ(nameOf(window.cmdLanguage(0)), "English");
        EXPECT_EQ(nameOf(window.cmdLanguage(1)), QString::fromUtf8("Français"));
        EXPECT_EQ(nameOf(window.cmdLanguage(2)), "Nederlands");
        EXPECT_EQ(accessible(window.cmdLanguage(1)).role(), QAccessible::Button);
    }
    intLanguage = before;
}

TEST(Accessibility, BarAndStatusHaveNamesAndTheStatusReadsItsText)
{
    MainWindow window;
    ProgressControl prgb1(window.prgb1());
    LabelControl lblStatus(window.lblStatus());
    prgb1.setAccessibleName("Voortgang");
    lblStatus.setAccessibleName("Status");
    lblStatus.setText("Connecting to Halvoran.\r\nPlease wait..");

    EXPECT_EQ(nameOf(window.prgb1().widget()), "Voortgang");
    EXPECT_EQ(accessible(window.prgb1().widget()).role(), QAccessible::ProgressBar);
    // The interface is kept across the second setText below, so the same object has to give the
    // new text.
    QAccessibleInterface& status = accessible(window.lblStatus().widget());
    EXPECT_EQ(status.text(QAccessible::Name), "Status");
    EXPECT_EQ(status.text(QAccessible::Description), "Connecting to Halvoran.\nPlease wait..");

    lblStatus.setText("Update OK");
    EXPECT_EQ(status.text(QAccessible::Description), "Update OK") << "a new status is read, not the first";
}

TEST(Accessibility, TheJournalOffTheWindowIsNotReachable)
{
    MainWindow window;
    ListControl logList(window.logList());
    logList.addItem("Port Open OK");
    // With the window itself shown, an invisible state can only come from the list and not from
    // its parent.
    window.show();

    EXPECT_TRUE(accessible(window.logList().widget()).state().invisible);
    QAccessibleInterface& client = accessible(window.client());
    // The journal may still be listed as a child, but then it must carry the invisible state.
    for (int index = 0; index < client.childCount(); ++index) {
        QAccessibleInterface* child = client.child(index);
        ASSERT_NE(child, nullptr);
        EXPECT_TRUE(child->object() != &window.logList().widget() || child->state().invisible) << "child " << index;
    }
    EXPECT_TRUE(accessible(window.prgb1().widget()).state().invisible == false)
        << "what lies on the window stays reachable";
    EXPECT_EQ(logList.count(), 1) << "hidden, the journal keeps its entries";
    EXPECT_EQ(logList.item(0), "Port Open OK");
}

} // namespace
} // namespace updater::qtui
