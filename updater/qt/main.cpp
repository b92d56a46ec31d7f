// HalvoranUpdater: the program. One copy at a time; the main window and its form logic run on
// Qt; without a display it runs headless on Qt's offscreen platform.

#include "CheckProcessRunning.h"
#include "FrmLanguage.h"
#include "build_settings.h"
#include "frmMain.h"
#include "frm_main_events.h"
#include "qt_front.h"
#include "termination_signals.h"
#include "time_scale.h"
#include "trace_text.h"

#include "platform/notices.h"

#include <QApplication>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr const char* kUsage = "usage: HalvoranUpdater [--verbose] [--version]\n";

struct Options {
    bool verbose = false;
    bool version = false;
};

// False for anything the program does not know; Qt's own options are not taken either, so the
// program's command line stays its own.
bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--verbose") {
            options.verbose = true;
        } else if (argument == "--version") {
            options.version = true;
        } else {
            return false;
        }
    }
    return true;
}

bool set(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

void traceLine(const std::string& line)
{
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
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

    if (options.verbose) {
        // Sentences for the user (a missing udev rule, say) join the trace instead of standing
        // apart from it.
        platform::setNoticeSink([](const std::string& sentence) { traceLine("notice: " + updater::TraceLine(sentence)); });
    }
    // Read before any timer starts, once the notice of an unusable value can join the trace; a
    // compressed run says so, since its timings are not the user's.
    const double timeScale = updater::TimeScale();
    if (options.verbose && timeScale != 1) {
        traceLine("time scale: " + updater::TimeScaleText(timeScale));
    }
    updater::qtui::QtFront front(options.verbose ? std::function<void(const std::string&)>(traceLine) : nullptr);
    bool mainLoopRunning = false;
    updater::qtui::TerminationSignals endOnSignals([&front, &mainLoopRunning] {
        front.mainWindow().endSession();
        // Within a wait or a box of an update run (or the first-run chooser) the steps on the
        // stack cannot be unwound: the program ends here, its form already unloaded.
        if (!mainLoopRunning || QThread::currentThread()->loopLevel() > 1) {
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(0);
        }
    });
    updater::FrmMain form(front.controls());
    updater::qtui::FrmMainEvents events(form);
    front.setEvents(&events);
    updater::SetLanguageControls(&front.chooser(), &front.boxes());

    front.mainWindow().show();
    QTimer::singleShot(0, [&mainLoopRunning] { mainLoopRunning = true; });
    const int result = front.mainWindow().unloaded() ? 0 : QApplication::exec();
    updater::SetLanguageControls(nullptr, nullptr);
    return result;
}
