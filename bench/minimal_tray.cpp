// The smallest tray program Qt allows: an application, a tray icon with a menu, and a hidden
// window. It sets the floor the program's idle memory is measured against, and its start-up time
// to the icon the floor of the program's start-up to `tray: waiting`.

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle("minimal tray");
    window.setFixedSize(400, 250);

    QPixmap picture(32, 32);
    picture.fill(Qt::darkGreen);
    QMenu menu;
    QObject::connect(menu.addAction("Exit"), &QAction::triggered, &application, &QApplication::quit);
    QSystemTrayIcon tray{QIcon(picture)};
    tray.setToolTip("minimal tray");
    tray.setContextMenu(&menu);
    tray.show();
    std::fputs("tray: shown\n", stdout);
    std::fflush(stdout);
    window.hide();
    return application.exec();
}
