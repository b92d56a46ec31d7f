// HalvoranUpdater: the program. One copy at a time; the main window and its form logic run on
// Qt; without a display it runs headless on Qt's offscreen platform.

#include "platform/start_door.h"
#include "program.h"
#include "qt_front.h"
#include "termination_signals.h"

#include <QApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <variant>

namespace {

bool set(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace

int main(int argc, char** argv)
{
    const auto start = updater::StartProgram(argc, argv, {}, [] { platform::knockOnStartDoor(); });
    if (const int* exitCode = std::get_if<int>(&start)) {
        return *exitCode;
    }
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    // Hidden to the notification area is not the end: only the form's unload ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    // The window's WM_CLASS and Wayland app id tie it to its menu entry, whatever name started it.
    QApplication::setApplicationName(QStringLiteral("HalvoranUpdater"));
    QGuiApplication::setDesktopFileName(QStringLiteral("halvoran-updater"));

    updater::qtui::QtFront front(updater::StartTracing(std::get<updater::CommandLine>(start)));
    // A second start of the user's knocks on the door's thread; the window comes up on this one.
    // Knocks that come while one waits are one: a flood of them shows the window once.
    std::atomic<bool> knockWaiting{false};
    const platform::StartDoor door = platform::openStartDoor([&app, &front, &knockWaiting] {
        if (knockWaiting.exchange(true)) {
            return;
        }
        QMetaObject::invokeMethod(
            &app,
            [&front, &knockWaiting] {
                knockWaiting = false;
                updater::FrmMain* const form = updater::FindFrmMain();
                if (form != nullptr && front.mainWindow().loaded() && !front.mainWindowUnloaded()) {
                    form->ShowOnSecondStart();
                }
            },
            Qt::QueuedConnection);
    });
    bool mainLoopRunning = false;
    updater::qtui::TerminationSignals endOnSignals([&front, &mainLoopRunning] {
        const auto outerLoopOnly = [&mainLoopRunning] {
            return mainLoopRunning && QThread::currentThread()->loopLevel() <= 1;
        };
        if (updater::EndOnRequest(front, outerLoopOnly) == updater::EndRequest::AtOnce) {
            updater::EndNow();
        }
    });
    return updater::RunForm(front, [&mainLoopRunning] {
        QTimer::singleShot(0, [&mainLoopRunning] { mainLoopRunning = true; });
        return QApplication::exec();
    });
}
