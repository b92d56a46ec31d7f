#pragma once

// The program as both fronts run it: the start-up before any window, the main form on a
// front's controls, and what a request from outside to end does. Each front's main adds only
// its toolkit's calls.

#include "command_line.h"
#include "controls.h"
#include "form_events.h"
#include "frmMain.h"

#include <functional>
#include <string>
#include <variant>

namespace updater {

// What the program needs of a front beyond the form's controls.
class ProgramFront {
public:
    virtual ~ProgramFront() = default;
    virtual FrmMainControls controls() = 0;
    // Where the main window's events go; set before the window is shown.
    virtual void setEvents(FormEvents* events) = 0;
    virtual ui::LanguageChooser& languageChooser() = 0;
    virtual ui::MessageBoxes& messageBoxes() = 0;
    // The first show runs the form's Load, which may unload it already.
    virtual void showMainWindow() = 0;
    virtual bool mainWindowUnloaded() const = 0;
    // QueryUnload, which cannot cancel it, and Unload, then the window and the loops end.
    virtual void endSession() = 0;
};

// The command line, --version, the log file and the one-copy check: the options to run with, or
// the exit code when the program ends here. beforePrinting runs first whenever something may be
// printed; showRunningCopy asks the copy that runs already to show its window.
std::variant<CommandLine, int> StartProgram(int argc, char** argv, const std::function<void()>& beforePrinting = {},
                                            const std::function<void()>& showRunningCopy = {});

// Starts the trace as the options ask; the front's sink for its lines, which also go into the
// log file, with or without --verbose.
std::function<void(const std::string& line)> StartTracing(const CommandLine& options);

// The main form on the front's controls with its language controls: shows the main window and
// runs the toolkit's loop unless Load already unloaded the form. Returns the exit code.
int RunForm(ProgramFront& front, const std::function<int()>& runLoop);

enum class EndRequest {
    Held,    // the programming is on: the form ends the program itself once it is over
    Unwound, // the form is unloaded and the loop ends as usual
    AtOnce,  // the form is unloaded, but the steps on the stack cannot be unwound
};

// A request from outside to end (a signal). outerLoopOnly: whether the main loop runs with
// nothing nested in it; asked once the form is unloaded. AtOnce: the caller calls EndNow.
EndRequest EndOnRequest(ProgramFront& front, const std::function<bool()>& outerLoopOnly);

// Ends the process here, its streams flushed, before a run asks the unit for anything more.
[[noreturn]] void EndNow();

} // namespace updater
