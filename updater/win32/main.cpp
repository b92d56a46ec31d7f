// HalvoranUpdater.exe: the program. One copy at a time; the main window and its form logic run
// on Win32. A program for the windows subsystem, it still writes its trace to the standard
// error it was given, or to the console it was started from.

#include "main_window.h"
#include "program.h"
#include "win32_front.h"

#include <windows.h>

#include <cstdio>
#include <variant>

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
    const auto start =
        updater::StartProgram(argc, argv, findStandardStreams, [] { updater::win32::showRunningCopy(); });
    if (const int* exitCode = std::get_if<int>(&start)) {
        return *exitCode;
    }
    updater::win32::Win32Front front(updater::StartTracing(std::get<updater::CommandLine>(start)));
    return updater::RunForm(front, updater::win32::runMessageLoop);
}
