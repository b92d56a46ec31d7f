// The watch loop: every tick of tmrGo reads the journal for the outcome of the library's
// identity read, and on a serial number runs one update for that unit.

#include "frmMainWatch.h"

#include "WebDownload.h"
#include "frmMain.h"
#include "updater_error.h"
#include "program_state.h"
#include "text_catalogue.h"

namespace updater {

namespace {

constexpr const char* kSerialLine = "Halvoran s/n : ";

constexpr float kFoundBand = 5;
constexpr std::int32_t kBeforeSerialMs = 1000;
constexpr std::int32_t kSerialShownMs = 2000;
constexpr std::int32_t kResultShownMs = 7000;

} // namespace

void FrmMain::tmrGo_Timer()
{
    // The update run calls into the library; an export it cannot bind ends the program with
    // its error, as any failure nobody handles does, rather than escaping into the event loop.
    try {
        WatchTick();
    } catch (const UpdaterError& error) {
        EndWithUnhandledError(error);
    }
}

void FrmMain::WatchTick()
{
    TellQueuedNotices();
    blnErrorShown = False;
    const SerialScan scan = FindSerialCandidate(controls_.LogList);
    if (scan.outcome == SerialScan::Outcome::Fail) {
        // tmrGo keeps running: the unit switched off and on journals a fresh identity read.
        SetStatus(Text(TextId::SwitchOffAdvice));
        Notify(Text(TextId::SwitchOffAdvice));
        ClearJournal();
        return;
    }
    // A candidate that is not yet eight hex digits (the tick fell between "Port Open OK" and
    // the serial, or the texts came out of order) is left for a later tick. It also covers a
    // candidate holding "Fail", which could never be decoded.
    if (scan.outcome != SerialScan::Outcome::Candidate || !IsEncodedSerial(scan.candidate)) {
        return;
    }

    runUnderway_ = true;
    SysTrayUpdating();
    std::string status = Text(TextId::PleaseWait);
    status += "\r\n";
    status += Text(TextId::ConnectingToUnit);
    SetStatus(status);
    // Off before the first wait: the tick must never run twice at once.
    controls_.tmrGo.setEnabled(false);
    SetProgress(kFoundBand);
    WaitMilliseconds(kBeforeSerialMs);
    strSerial = DecodeSerial(scan.candidate);
    std::string serialLine = kSerialLine;
    serialLine += strSerial;
    SetStatus(serialLine);
    WaitMilliseconds(kSerialShownMs);

    blnUpdateOK = True;
    // Whatever the journal held before this unit was opened (an earlier unit's removal, a failed
    // open) is not this unit's news.
    intUnitOpenIndex = scan.unitOpenIndex;
    RunUpdate();
    CheckUnitPresent();
    ShowResult(blnUpdateOK != False);
    // Texts that arrive during the pause (a removal, the next unit) stay for the next tick.
    ClearJournal();
    WaitMilliseconds(kResultShownMs);
    controls_.tmrGo.setEnabled(true);
    runUnderway_ = false;
    SysTrayWait();
}

} // namespace updater
