// The widget tests' main: one QApplication for the whole binary, always on the offscreen
// platform, so that every run sees the same screen (96 dpi, no notification area) with or
// without a display.

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
