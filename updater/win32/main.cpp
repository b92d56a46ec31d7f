// HalvoranUpdater.exe: the program. One copy at a time; the main window and its form logic run
// on Win32. A program for the windows subsystem, it still writes its trace to the standard
// error it was given, or to the console it was started from.

#include "CheckProcessRunning.h"
#include "FrmLanguage.h"
#include "build_settings.h"
#include "command_line.h"
#include "frmMain.h"
#include "frm_main_events.h"
#include "win32_front.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

bool usable(DWORD stream)
{
    const HANDLE handle = GetStdHandle(stream);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// Started from a console without redirection, a windows program has no standard streams: it
// borrows the console's.
void findStandardStreams()
{
    if ((usable(STD_OUTPUT_HANDLE) && usable(STD_ERROR_HANDLE)) || AttachConsole(ATTACH_PARENT_PROCESS) == FALSE) {
        return;
    }
    if (!usable(STD_OUTPUT_HANDLE) || std::ferror(stdout) != 0) {
        std::freopen("CONOUT$", "w", stdout);
    }
    if (!usable(STD_ERROR_HANDLE) || std::ferror(stderr) != 0) {
        std::freopen("CONOUT$", "w", stderr);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const auto parsed = updater::ParseCommandLine(argc, argv);
    if (!parsed || parsed->version || parsed->verbose) {
        findStandardStreams();
    }
    if (!parsed) {
        std::fputs(updater::kUsage, stderr);
        std::fflush(stderr);
        return 2;
    }
    const updater::CommandLine options = *parsed;
    if (options.version) {
        std::printf("HalvoranUpdater %s\n", updater::build::kVersion);
        std::fflush(stdout);
        return 0;
    }
    if (updater::AnotherCopyRunning()) {
        return 0;
    }

    updater::StartTrace(options.verbose);
    updater::win32::Win32Front front(options.verbose ? std::function<void(const std::string&)>(updater::WriteTraceLine)
                                                     : nullptr);
    updater::FrmMain form(front.controls());
    updater::FrmMainEvents events(form);
    front.setEvents(&events);
    updater::SetLanguageControls(&front.chooser(), &front.boxes());

    front.mainWindow().setVisible(true);
    const int result = front.mainWindow().unloaded() ? 0 : updater::win32::runMessageLoop();
    updater::SetLanguageControls(nullptr, nullptr);
    return result;
}
