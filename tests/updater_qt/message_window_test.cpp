// The whole of a server's message: every line in a read-only area that scrolls, a Close button
// in the chosen language, and the form told of every close.

#include "message_window.h"

#include "program_state.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <string>

namespace updater::qtui {
namespace {

TEST(MessageWindow, ShowsEveryLineScrollingAndTellsOfItsClose)
{
    std::string text = "*** An Error has occurred ***\r\n";
    for (int line = 1; line <= 200; ++line) {
        text += "\r\nline " + std::to_string(line);
    }
    intLanguage = 1;
    MessageWindowControl window;
    int closes = 0;
    window.setClosedHandler([&closes] { ++closes; });
    window.show("Mise à jour du Halvoran", text);
    QApplication::processEvents();

    EXPECT_TRUE(window.visible());
    EXPECT_FALSE(window.dialog().isModal());
    EXPECT_EQ(window.dialog().parent(), nullptr) << "it must outlive the main window's hiding";
    EXPECT_EQ(window.dialog().windowTitle(), QStringLiteral("Mise à jour du Halvoran"));
    EXPECT_EQ(window.closeButton().text(), QStringLiteral("Fermer"));
    EXPECT_TRUE(window.textArea().isReadOnly());
    const QString shown = window.textArea().toPlainText();
    EXPECT_EQ(shown.count('\n'), 201);
    EXPECT_TRUE(shown.endsWith(QStringLiteral("\nline 200")));
    EXPECT_GT(window.textArea().verticalScrollBar()->maximum(), 0) << "200 lines do not fit: it scrolls";
    EXPECT_EQ(window.textArea().verticalScrollBar()->value(), 0) << "opens at the top";

    window.closeButton().click();
    EXPECT_FALSE(window.visible());
    EXPECT_EQ(closes, 1);
    window.close();
    EXPECT_EQ(closes, 1) << "a closed window closes no more";

    window.show("Halvoran Updater", "again");
    window.close();
    EXPECT_FALSE(window.visible());
    EXPECT_EQ(closes, 2);
    intLanguage = 0;
}

// A program that only waits never shows a server's message: none of the window exists until then.
TEST(MessageWindow, NothingOfItIsBuiltBeforeItIsShown)
{
    const auto before = QApplication::topLevelWidgets().size();
    MessageWindowControl window;
    int closes = 0;
    window.setClosedHandler([&closes] { ++closes; });
    EXPECT_EQ(QApplication::topLevelWidgets().size(), before);
    EXPECT_FALSE(window.visible());
    window.close();
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), before);
}

} // namespace
} // namespace updater::qtui
