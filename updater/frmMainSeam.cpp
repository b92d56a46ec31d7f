// What the rest of the program reaches the main window through: the status, the progress bar
// and the journal, each change traced, and the run surface of the update steps.

#include "frmMain.h"
#include "program_state.h"
#include "text_catalogue.h"
#include "time_scale.h"
#include "trace_text.h"
#include "updater_error.h"

#include "platform/clock.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace updater {

namespace {

long Shown(float value)
{
    return std::lround(value);
}

} // namespace

void FrmMain::Trace(const std::string& line) const
{
    if (controls_.trace) {
        controls_.trace(line);
    }
}

void FrmMain::SetStatus(const std::string& text)
{
    // The download sets the label for every block it reads; only a change is an event, so a
    // long answer cannot fill the log with one line.
    if (text == controls_.lblStatus.text()) {
        return;
    }
    controls_.lblStatus.setText(text);
    std::string line = "status: ";
    line += TraceLine(text);
    Trace(line);
}

void FrmMain::SetProgress(float value)
{
    const long before = Shown(controls_.prgb1.value());
    controls_.prgb1.setValue(value);
    // The download sets the bar for every block it reads; only what the eye sees is an event.
    if (Shown(value) != before) {
        Trace("progress: " + std::to_string(Shown(value)));
    }
}

void FrmMain::Journal(const std::string& text)
{
    controls_.LogList.addItem(text);
    std::string line = "journal: ";
    line += TraceLine(text);
    Trace(line);
}

void FrmMain::ClearJournal()
{
    controls_.LogList.clear();
    intUnitOpenIndex = -1;
    Trace("journal cleared");
}

void FrmMain::showMessageWindow(const std::string& text)
{
    controls_.messageWindow.show(controls_.window.caption(), text);
    Trace("message window: " + TraceLine(text));
}

float FrmMain::progress() const
{
    return controls_.prgb1.value();
}

void FrmMain::pump()
{
    controls_.events.pump();
}

std::uint32_t FrmMain::Ticks() const
{
    return controls_.ticks ? controls_.ticks() : platform::tickCount();
}

void FrmMain::waitMilliseconds(std::uint32_t designedMs)
{
    const std::uint32_t ms = ScaledMilliseconds(designedMs);
    const std::uint32_t start = Ticks();
    std::uint32_t elapsed = 0;
    do {
        // Sleeps in the event loop for what is left, and one more: the wait is over only when
        // more than ms have passed.
        const std::uint32_t remaining = ms - elapsed;
        controls_.events.pumpFor(remaining == UINT32_MAX ? remaining : remaining + 1);
        // Unsigned subtraction: a counter that wraps meanwhile does no harm.
        elapsed = Ticks() - start;
    } while (elapsed <= ms);
}

void FrmMain::showMessage(const MessageBoxRequest& box)
{
    controls_.boxes.show(box.title, box.text, box.icon);
}

void FrmMain::SetEndProgramHandler(std::function<void(int exitCode)> handler)
{
    endProgramHandler_ = std::move(handler);
}

void FrmMain::EndWithUnhandledError(const UpdaterError& error)
{
    std::string text = std::to_string(error.number());
    text += ' ';
    text += error.description();
    showMessage({"Halvoran Updater", text, MessageIcon::Critical});
    endProgram(1);
}

void FrmMain::BeginProgramming()
{
    programming_ = true;
    sleepBlock_ = platform::inhibitSleepAndShutdown(Text(TextId::ProgrammingBlocksSleep));
}

void FrmMain::LeaveProgramming()
{
    programming_ = false;
    sleepBlock_.release();
}

void FrmMain::EndProgramming()
{
    programming_ = false;
    sleepBlock_.release();
    if (endHeld_) {
        controls_.window.unload();
        endProgram(0);
    }
}

bool FrmMain::HoldEndWhileProgramming()
{
    if (!programming_) {
        return false;
    }
    if (!endHeld_) {
        endHeld_ = true;
        HideWindow();
    }
    return true;
}

void ProgrammingSpan::finish()
{
    finished_ = true;
    form_.EndProgramming();
}

ProgrammingSpan::~ProgrammingSpan()
{
    // Left by an exception: whatever handles it ends the program or carries on.
    if (!finished_) {
        form_.LeaveProgramming();
    }
}

void FrmMain::endProgram(int exitCode)
{
    if (endProgramHandler_) {
        endProgramHandler_(exitCode);
    }
    // No destructors and no closing events: the end is immediate, but what was written stays.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exitCode);
}

} // namespace updater
