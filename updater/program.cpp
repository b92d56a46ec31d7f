#include "program.h"

#include "CheckProcessRunning.h"
#include "FrmLanguage.h"
#include "build_settings.h"
#include "frm_main_events.h"
#include "support_log.h"

#include <cstdio>
#include <cstdlib>

namespace updater {

std::variant<CommandLine, int> StartProgram(int argc, char** argv, const std::function<void()>& beforePrinting,
                                            const std::function<void()>& showRunningCopy)
{
    const auto parsed = ParseCommandLine(argc, argv);
    if ((!parsed || parsed->version || parsed->help || parsed->verbose) && beforePrinting) {
        beforePrinting();
    }
    if (!parsed) {
        std::fputs(kUsage, stderr);
        std::fflush(stderr);
        return 2;
    }
    if (parsed->help) {
        std::fputs(kHelp, stdout);
        std::fflush(stdout);
        return 0;
    }
    if (parsed->version) {
        std::printf("HalvoranUpdater %s\n", build::kVersion);
        std::fflush(stdout);
        return 0;
    }
    RouteReportsToTrace(parsed->verbose);
    if (AnotherCopyRunning()) {
        if (showRunningCopy) {
            showRunningCopy();
        }
        return 0;
    }
    // Only the copy that runs writes the log: two would each rotate it by their own count.
    OpenSupportLog(parsed->verbose);
    return *parsed;
}

std::function<void(const std::string& line)> StartTracing(const CommandLine& options)
{
    StartTrace(options.verbose);
    return [verbose = options.verbose](const std::string& line) {
        WriteSupportLog(line);
        if (verbose) {
            WriteTraceLine(line);
        }
    };
}

int RunForm(ProgramFront& front, const std::function<int()>& runLoop)
{
    FrmMain form(front.controls());
    FrmMainEvents events(form);
    front.setEvents(&events);
    SetLanguageControls(&front.languageChooser(), &front.messageBoxes());
    // A notice (no permission to open a unit, say) is for the user, who may see no terminal:
    // the form tells it as a notification too. The sink lives on other threads; the form
    // takes the sentence on its own.
    const bool verbose = static_cast<bool>(form.controls().trace);
    RouteNotices(verbose, [&form](const std::string& sentence) { form.QueueNotice(sentence); });
    struct NoticesBack {
        bool verbose;
        ~NoticesBack() { RouteNotices(verbose, nullptr); }
    } noticesBack{verbose};

    front.showMainWindow();
    const int result = front.mainWindowUnloaded() ? 0 : runLoop();
    SetLanguageControls(nullptr, nullptr);
    return result;
}

EndRequest EndOnRequest(ProgramFront& front, const std::function<bool()>& outerLoopOnly)
{
    // Between the erase and the last block the unit would be left empty.
    FrmMain* form = FindFrmMain();
    if (form != nullptr && form->HoldEndWhileProgramming()) {
        return EndRequest::Held;
    }
    front.endSession();
    // Within an update run, a wait or a box (or the first-run chooser) the steps on the stack
    // cannot be unwound: the program ends before the run asks the unit for anything more.
    if (!outerLoopOnly() || (form != nullptr && form->RunUnderway())) {
        return EndRequest::AtOnce;
    }
    return EndRequest::Unwound;
}

void EndNow()
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

} // namespace updater
