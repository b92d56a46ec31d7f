// The watch loop: every tick of tmrGo reads the journal for the outcome of the library's
// identity read, and on a serial number runs one update for that unit.

#include "frmMainWatch.h"

#include "WebDownload.h"
#include "frmMain.h"
#include "updater_error.h"
#include "languages.h"
#include "program_state.h"

#include "platform/code_pages.h"

#include <cctype>

namespace updater {

namespace {

constexpr const char* kFailEntry = "Fail";
constexpr const char* kPortOpenEntry = "Port Open OK";
constexpr const char* kSerialFollower = "00";
// The serial number's place after "Port Open OK": the third of the four identity texts.
constexpr int kSerialAfterPortOpen = 3;
constexpr std::size_t kEncodedSerialLength = 8;

const LanguageTexts kSwitchOffAdvice{
    .english = "Switch the Halvoran off and back on...",
    .french = "Veuillez éteindre puis rallumer le Halvoran...",
    .dutch = "Zet uw Halvoran uit en vervolgens weer aan...",
};
const LanguageTexts kWaitText{
    .english = "Please wait....",
    .french = "Veuillez patienter....",
    .dutch = "Geduld a.u.b... ",
};
const LanguageTexts kConnectingText{
    .english = "connecting to Halvoran",
    .french = "connexion au Halvoran en cours",
    .dutch = "Zoekt verbinding met de Halvoran",
};
constexpr const char* kSerialLine = "Halvoran s/n : ";

constexpr float kFoundBand = 5;
constexpr std::int32_t kBeforeSerialMs = 1000;
constexpr std::int32_t kSerialShownMs = 2000;
constexpr std::int32_t kResultShownMs = 7000;

// Characters, not bytes: the library's Korean texts arrive here as UTF-8.
std::size_t CharacterCount(std::string_view text)
{
    std::size_t count = 0;
    for (const char c : text) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // Letters past F are not refused: G counts 16, as it always has.
    return std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
}

// At least two digits, as the numeric format "00" writes them.
std::string TwoDigits(const std::string& number)
{
    return number.size() < 2 ? "0" + number : number;
}

} // namespace

SerialScan FindSerialCandidate(const ui::ListBox& journal)
{
    for (int i = journal.count() - 1; i >= 0; --i) {
        const std::string entry = journal.item(i);
        if (entry == kFailEntry) {
            return {SerialScan::Outcome::Fail, {}};
        }
        if (entry == kPortOpenEntry) {
            return {SerialScan::Outcome::Candidate, journal.item(i + kSerialAfterPortOpen), i};
        }
        if (CharacterCount(entry) == kEncodedSerialLength && journal.item(i + 1) == kSerialFollower) {
            int open = i - 1;
            while (open >= 0 && journal.item(open) != kPortOpenEntry) {
                --open;
            }
            return {SerialScan::Outcome::Candidate, entry, open};
        }
    }
    return {};
}

bool IsEncodedSerial(std::string_view candidate)
{
    if (candidate.size() != kEncodedSerialLength) {
        return false;
    }
    for (const char c : candidate) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
    }
    return true;
}

std::string HexPairToDec(std::string_view text)
{
    if (text.empty()) {
        return "0";
    }
    return std::to_string(HexDigitValue(text.front()) * 16 + HexDigitValue(text.back()));
}

std::string DecodeSerial(std::string_view candidate)
{
    const int code = std::stoi(HexPairToDec(candidate.substr(2, 2)));
    // Codes above 127 are characters of the ANSI code page.
    const std::string character(1, static_cast<char>(code));
    std::string serial = HexPairToDec(candidate.substr(0, 2));
    serial += code > 127 ? platform::windows1252ToUtf8(character) : character;
    serial += TwoDigits(HexPairToDec(candidate.substr(4, 2)));
    serial += TwoDigits(HexPairToDec(candidate.substr(6, 2)));
    return serial;
}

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
    blnErrorShown = False;
    const SerialScan scan = FindSerialCandidate(controls_.LogList);
    if (scan.outcome == SerialScan::Outcome::Fail) {
        // tmrGo keeps running: the unit switched off and on journals a fresh identity read.
        SetStatus(PickText(kSwitchOffAdvice));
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
    std::string status = PickText(kWaitText);
    status += "\r\n";
    status += PickText(kConnectingText);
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
    if (blnUpdateOK != False) {
        ShowUpdateSuccess();
    } else {
        ShowUpdateFailure();
    }
    // Texts that arrive during the pause (a removal, the next unit) stay for the next tick.
    ClearJournal();
    WaitMilliseconds(kResultShownMs);
    controls_.tmrGo.setEnabled(true);
    runUnderway_ = false;
    SysTrayWait();
}

} // namespace updater
