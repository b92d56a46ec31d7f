// The update run: one pass that asks the server for a connected unit's data, checks and
// converts the answer, erases the unit and programs it, with the presence check between the
// steps. The unit's own steps are judged from the journal, never from return values.

#include "WebDownload.h"

#include "frmMain.h"
#include "program_state.h"
#include "run_surface.h"
#include "text_catalogue.h"
#include "updater_error.h"

#include "tethra_journal.h"

#include "platform/files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace updater {

namespace {

// The journal entries that end a run; the entry at index 0 is never looked at.
using ::tethra::journal::kDeviceRemoved;
using ::tethra::journal::kFail;
using ::tethra::journal::kPortOpenError;
using ::tethra::journal::kPortOpenOk;
using ::tethra::journal::kSuccess;

constexpr float kCleanedBand = 70;
constexpr float kErasedBand = 80;
constexpr float kProgrammedBand = 85;
constexpr float kFinishedBand = 90;
constexpr float kFullBar = 100;
constexpr std::int32_t kCountUpStepMs = 200;
constexpr std::int32_t kMessageAnswerMs = 7000;
constexpr std::int32_t kEraseToProgramMs = 1000;

bool UpdateOK()
{
    return blnUpdateOK != False;
}

void PumpAndCheck()
{
    Surface().pump();
    CheckUnitPresent();
}

void ShowDownloadError(const UpdaterError& error)
{
    std::string text = std::to_string(error.number());
    text += ' ';
    text += error.description();
    Surface().showMessage({Text(TextId::DownloadErrorTitle), text, MessageIcon::Critical});
}

// Fetches the answer into the download file; false when there is none to go on with.
bool DownloadAnswer(const std::string& downloadPath)
{
    const std::string url = RequestUrl();
    Surface().setStatus(Text(TextId::ConnectingToServer));
    try {
        return DownloadFile(url, downloadPath);
    } catch (const UpdaterError& error) {
        ShowDownloadError(error);
        blnUpdateOK = False;
        return false;
    }
}

// Records for the unit, or false: a unit is never erased without good data to program.
bool UnitDataReady(const std::string& /*unitDataPath*/)
{
    if (!ConvertToUnitData())
        return false;
    const auto length = platform::WorkingFolder(strTempFolder).size(strUnitDataFile);
    return length && *length > 0;
}

// The journal's length when the program step returned, or -1 before it did in this run.
int programmedAt = -1;

// The entries since the unit being updated was opened; the entry at index 0 is never looked at.
int FirstEntryOfThisUnit()
{
    return std::max(1, intUnitOpenIndex + 1);
}

bool ThisUnitReported(std::string_view entry, int before = -1)
{
    const ui::ListBox& journal = frmMain().controls().LogList;
    const int end = before < 0 ? journal.count() : std::min(before, journal.count());
    for (int i = FirstEntryOfThisUnit(); i < end; ++i) {
        if (journal.item(i) == entry)
            return true;
    }
    return false;
}

// Each arrival opens the interfaces present, and the last one opened keeps the library's handle:
// after any open since the unit's own, the next request may reach another unit, or this one
// without the identity read that named it. An open journaled after the program step came after
// its last block (arrivals are handled only when the program waits), and changes nothing the
// unit was given.
bool AnotherOpen()
{
    return ThisUnitReported(kPortOpenOk, programmedAt) || ThisUnitReported(kPortOpenError, programmedAt);
}

void EraseThenProgram()
{
    const ui::ListBox& journal = frmMain().controls().LogList;
    const int first = journal.count();
    frmMain().btnDeviceEraser_Click();
    // The erase request journals its outcome first, before the read-back's.
    const bool erased = journal.count() > first && journal.item(first) == kSuccess;
    Surface().setProgress(kErasedBand);
    CheckUnitPresent();
    if (!UpdateOK() && !erased)
        return;
    WaitMilliseconds(kEraseToProgramMs);
    CheckUnitPresent();
    // An erased unit holds nothing until it is programmed: a failed read-back must not keep its
    // data from it while the same unit is still there. The run still counts as failed.
    if (UpdateOK() || (erased && !ThisUnitReported(kDeviceRemoved) && !AnotherOpen())) {
        frmMain().btnProgram_Click();
        programmedAt = frmMain().controls().LogList.count();
    }
}

void EraseAndProgram()
{
    PumpAndCheck();
    if (!UpdateOK())
        return;
    // From the erase request to the last block the unit holds nothing whole: an end asked for
    // meanwhile waits until the programming is over.
    ProgrammingSpan span(frmMain());
    EraseThenProgram();
    span.finish();
}

void DeleteQuietly(const std::string& name)
{
    platform::deleteFileInFolder(strTempFolder, name);
}

} // namespace

void CheckUnitPresent()
{
    if (blnErrorShown != False)
        blnUpdateOK = False;
    if (ThisUnitReported(kFail) || ThisUnitReported(kDeviceRemoved) || AnotherOpen())
        blnUpdateOK = False;
}

void ShowServerMessage()
{
    Surface().pump();
    // Built whole and set once: a label set line by line costs time with every line.
    const std::string text = Text(TextId::AnswerError) + ServerMessageText();
    Surface().setStatus(text);
    // The label has room for a few lines only: the whole message stays readable in its own window.
    Surface().showMessageWindow(Text(TextId::AnswerError) + "\r\n\r\n" + WholeServerMessageText());
    Surface().notify(text);
    blnErrorShown = True;
    WaitMilliseconds(kMessageAnswerMs);
}

void WaitMilliseconds(std::int32_t ms)
{
    // Any elapsed time is more than a negative wait: one pump, as for a wait that is over.
    if (ms < 0) {
        Surface().pump();
        return;
    }
    Surface().waitMilliseconds(static_cast<std::uint32_t>(ms));
}

void RunUpdate()
{
    RunSurface& surface = Surface();
    const std::string downloadPath = strTempFolder + strDownloadFile;
    const std::string unitDataPath = strTempFolder + strUnitDataFile;
    programmedAt = -1;

    PumpAndCheck();
    if (UpdateOK() && !DownloadAnswer(downloadPath)) {
        surface.setStatus(Text(TextId::DownloadFailed));
        blnErrorShown = True;
    }

    PumpAndCheck();
    // A cleaning that fails leaves nothing to judge: the run ends as failed, the unit untouched.
    if (UpdateOK() && !CleanAnswerFile())
        blnUpdateOK = False;
    surface.setProgress(kCleanedBand);

    PumpAndCheck();
    if (UpdateOK()) {
        if (IsErrorAnswer(FirstAnswerLine())) {
            ShowServerMessage();
            return;
        }
        // Data that cannot become records ends the run as failed before the erase. The label
        // then never claims the data was downloaded; the bar still shows the answer check passed.
        if (UnitDataReady(unitDataPath)) {
            surface.setStatus(Text(TextId::DataDownloaded));
            blnErrorShown = False;
            EraseAndProgram();
        } else {
            blnUpdateOK = False;
        }
        surface.setProgress(kProgrammedBand);
    }

    PumpAndCheck();
    if (UpdateOK() && blnErrorShown == False) {
        // A success leaves no records behind; the failure path tries the delete once more.
        if (platform::deleteFileInFolder(strTempFolder, strUnitDataFile))
            blnUpdateOK = False;
        else
            surface.setProgress(kFinishedBand);
    }

    CheckUnitPresent();
    while (surface.progress() < kFullBar) {
        WaitMilliseconds(kCountUpStepMs);
        if (!UpdateOK())
            break;
        surface.setProgress(surface.progress() + 1);
    }
}

void ShowUpdateSuccess()
{
    blnUpdateOK = False;
    Surface().setStatus(Text(TextId::UpdateSucceeded));
    PrepareWorkingFiles();
}

void ShowUpdateFailure()
{
    Surface().setStatus(Text(TextId::UpdateFailed));
    DeleteQuietly(strDownloadFile);
    DeleteQuietly(strUnitDataFile);
    PrepareWorkingFiles();
}

} // namespace updater
