// HalvoranUpdater: the program. One copy at a time; the main window and its form logic run on
// Qt; without a display it runs headless on Qt's offscreen platform.

#include "CheckProcessRunning.h"
#include "FrmLanguage.h"
#include "build_settings.h"
#include "command_line.h"
#include "frmMain.h"
#include "frm_main_events.h"
#include "qt_front.h"
#include "termination_signals.h"

#include <QApplication>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool set(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace

int main(int argc, char** argv)
{
    const auto parsed = updater::ParseCommandLine(argc, argv);
    if (!parsed) {
        std::fputs(updater::kUsage, stderr);
        return 2;
    }
    const updater::CommandLine options = *parsed;
    if (options.version) {
        std::printf("HalvoranUpdater %s\n", updater::build::kVersion);
        return 0;
    }
    if (updater::AnotherCopyRunning()) {
        return 0;
    }
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    // Hidden to the notification area is not the end: only the form's unload ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    updater::StartTrace(options.verbose);
    updater::qtui::QtFront front(options.verbose ? std::function<void(const std::string&)>(updater::WriteTraceLine)
                                                 : nullptr);
    bool mainLoopRunning = false;
    updater::qtui::TerminationSignals endOnSignals([&front, &mainLoopRunning] {
        // Between the erase and the last block the unit would be left empty: the form ends the
        // program itself once the programming is over.
        updater::FrmMain* form = updater::FindFrmMain();
        if (form != nullptr && form->HoldEndWhileProgramming()) {
            return;
        }
        front.mainWindow().endSession();
        // Within an update run, a wait or a box (or the first-run chooser) the steps on the stack
        // cannot be unwound: the program ends here, its form already unloaded, before the run
        // asks the unit for anything more.
        if (!mainLoopRunning || QThread::currentThread()->loopLevel() > 1 || (form != nullptr && form->RunUnderway())) {
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(0);
        }
    });
    updater::FrmMain form(front.controls());
    updater::FrmMainEvents events(form);
    front.setEvents(&events);
    updater::SetLanguageControls(&front.chooser(), &front.boxes());

    front.mainWindow().show();
    QTimer::singleShot(0, [&mainLoopRunning] { mainLoopRunning = true; });
    const int result = front.mainWindow().unloaded() ? 0 : QApplication::exec();
    updater::SetLanguageControls(nullptr, nullptr);
    return result;
}
