// Every way an update can go wrong, as one table. Each row runs the program, simulated units and
// the reference update server as processes of their own, brings in one fault, and states what
// the user reads, what the unit holds afterwards, which working files stay, and how the program
// carries on: waiting for the next unit (shown by plugging one in), or ended by design.

#include "logind_mock.h"
#include "program_fixture.h"

#include "answers.h"

#include "platform/process.h"

#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <poll.h>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

namespace {

using namespace e2e;

// Every wait and timer of the program shortened tenfold. Rows wait on lines, never on time, so
// they hold at any scale.
constexpr const char* kRowTimeScale = "0.1";

constexpr const char* kNextSerial = "31C0907";
constexpr const char* kSerialLine = "status: Halvoran s/n : 12A0523";
constexpr const char* kConnecting = "status: Please wait... \\nConnecting To Server";
constexpr const char* kDataDownloaded = "status: Data downloaded, \\nplease wait while the data is saved.";
constexpr const char* kAnswerError = "status: *** An Error has occurred ***";
constexpr const char* kDownloadFailed = "status: *** Download failed ***";
constexpr const char* kSwitchOff = "status: Switch the Halvoran off and back on...";
constexpr const char* kDownloadErrorBox =
    "box: Halvoran Updater Error: 521 An error has occurred whilst downloading the data";
constexpr const char* kDeleteErrorBox =
    "box: Halvoran Updater: An error has occured while trying to delete temporary files ";

// The user nobody, for a file that must stay unwritable although the tests run as root.
constexpr const char* kNobody = "65534";

enum class Outcome {
    Success,   // the success text, the working files cleared, then waiting
    Failure,   // the failure text, the working files cleared, then waiting
    SwitchOff, // the identity read failed: the advice, and the watch goes on
    Ends,      // the program ends by design, with `exitStatus`
};

enum class UnitEnd {
    Untouched,  // never erased, never sent the length, the program request or code
    Programmed, // holds the answer's records in full
    Emptied,    // erased and left without its full data: the row says why, and a retry restores it
};

enum class Next {
    None,       // the program has ended
    Recognised, // a good unit plugged in afterwards is recognised
    Programmed, // and programmed in full: the retry of a unit left without its data
};

enum class Machine {
    Plain,
    WorkFolderIsAFile,   // the working folder cannot be made, for any user
    WorkFolderTakenAway, // ... becomes a file while the program waits
    WorkFileCannotGo,    // the download file's name is held by a folder with something in it
    DamagedSettings,     // torn lines and bytes that are no text
    ReadOnlySettings,    // a settings file the program's user cannot write
    SettingsFifo,        // a FIFO in the settings file's place, with no writer
    SettingsTooLarge,    // a settings file past the bound, saying French
    LinksInWorkFolder,   // links in the working files' places, planted while the program waits
    SharedWorkFolder,    // the working folder is a shared one, like /tmp
    ReaderMutexSquatted, // another user holds the name the reader's mutex was once known by
    FullWorkFolder,      // the working folder is a file system with no room for the download
    LogFolderIsAFile,    // the log file's folder cannot be made
    FullLogFolder,       // the log file's folder is a file system with no room for a line
};

enum class Program {
    Plain,
    SecondInstance,
    AnotherUsersCopy, // runs under its name while another user runs a program of that name
    LibraryMissing,
    HttpModuleMissing, // the program starts and waits; each download fails
    HttpModuleOfAnotherBuild,
    UnknownOption,
};

struct Row {
    const char* name;
    const char* why;
    // The server's arguments; none: nothing listens at its address.
    std::optional<std::vector<std::string>> server = std::vector<std::string>{"--generate", "200"};
    const char* answer = nullptr; // the server's answer for the unit, from a file
    bool otherSalt = false;       // the server checks tokens with a salt of its own
    bool https = false;           // the program is sent to https at the server, which speaks plain http
    std::vector<std::string> unitFaults = {};
    Machine machine = Machine::Plain;
    Program program = Program::Plain;
    std::vector<std::pair<std::string, std::string>> environment = {};
    const char* unplugOn = nullptr;     // the unit is pulled out at the first line starting so
    const char* secondUnitOn = nullptr; // another unit is plugged in at the first line starting so
    const char* signalOn = nullptr;     // the program gets SIGTERM at the first line starting so
    std::optional<std::chrono::milliseconds> endsWithin = std::nullopt; // ... and has ended this soon after
    bool replugWhileWaiting = false;         // the unit is pulled out and put back before the first tick
    bool plugWhileWaiting = false;           // the unit comes only once the program waits, its arrival
                                             // handled by the program's running loop
    std::vector<std::string> said = {};      // parts of lines, each at or after the one before
    std::vector<std::string> neverSaid = {}; // until the row's end
    const char* detail = nullptr;            // part of the `detail:` line that tells support why
    const char* sleepHeldOn = nullptr;       // the logind mock lists the program's block at this line
    Outcome outcome = Outcome::Failure;
    int exitStatus = 0;
    UnitEnd unit = UnitEnd::Untouched;
    std::vector<std::string> filesLeft = {};
    Next next = Next::Recognised;
    const char* nextSerial = kSerial;
    const char* nextSaid = nullptr;    // part of a line from the row's end until the next unit is recognised
    const char* serial = kSerial;      // the unit's, in the printed form (UTF-8)
    const char* serialBytes = nullptr; // the bytes the server must be asked for, where not the same
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

const std::vector<std::string> kSlow{"--generate", "400", "--fault", "slow"};
// A byte every quarter of a second: never a stall, and the answer would take over half an hour.
const std::vector<std::string> kTrickle{"--generate", "200", "--fault", "trickle"};
// About 96 KB: enough to teach the expected size, so that the settings are written.
const std::vector<std::string> kLarge{"--generate", "2000"};

// A message far longer than anyone reads: 100,000 lines.
std::string LongMessage()
{
    std::string message = "Error 7: the data of this unit cannot be sent.\r\n";
    char line[32];
    for (int i = 2; i <= 100000; ++i) {
        std::snprintf(line, sizeof line, "Line %06d\r\n", i);
        message += line;
    }
    return message;
}
const std::string kLongMessage = LongMessage();

// The status the long message gets: its first 20 lines, then the mark of what is left out.
std::string LongMessageShown()
{
    std::string shown = std::string(kAnswerError) + "\\nError 7: the data of this unit cannot be sent.\\n";
    char line[32];
    for (int i = 2; i <= 20; ++i) {
        std::snprintf(line, sizeof line, "\\nLine %06d\\n", i);
        shown += line;
    }
    return shown + "\\n\u2026\\n";
}

// A message of 30 lines, too long for the label, and the trace of its window holding it whole.
std::string ThirtyLineMessage(const char* lineBreak)
{
    std::string message = "Error 7: the data of this unit cannot be sent.";
    char line[32];
    for (int i = 2; i <= 30; ++i) {
        std::snprintf(line, sizeof line, "%sLine %06d", lineBreak, i);
        message += line;
    }
    return message;
}
const std::string kThirtyLineMessage = ThirtyLineMessage("\r\n") + "\r\n";
const std::string kThirtyLineWindow = "message window: *** An Error has occurred ***\\n\\n" + ThirtyLineMessage("\\n");

const Row kRows[] = {
    // The unit pulled out at each step.
    {.name = "unplugged_during_identity_read",
     .why = "the requests after the unplug fail: advice to switch off and on, no run",
     .unitFaults = {"--unplug-after-request", "1"},
     .said = {"journal: Port Open OK", "journal: Fail", "notify: Switch the Halvoran off and back on..."},
     .neverSaid = {"status: Halvoran s/n"},
     .outcome = Outcome::SwitchOff},
    {.name = "unplugged_during_download",
     .why = "the download ends, then every step after it is skipped",
     .server = kSlow,
     .unplugOn = "status: Downloading data ",
     .said = {"journal: Device is removed"},
     .neverSaid = {kDataDownloaded, "journal: Fail"}},
    {.name = "unplugged_during_erase",
     .why = "erased, then gone before the program step: nothing can be written until it is back",
     .unitFaults = {"--unplug-after-request", "11"},
     .said = {kDataDownloaded, "journal: Success", "journal: Fail"},
     .neverSaid = {"journal: Size: "},
     .unit = UnitEnd::Emptied,
     .next = Next::Programmed},
    {.name = "unplugged_between_erase_and_program",
     .why = "erased and read back, then gone: the program step finds no unit",
     .unitFaults = {"--unplug-after-request", "10"},
     .said = {kDataDownloaded, "journal: Success", "journal: 11111111"},
     .neverSaid = {"journal: Size: "},
     .unit = UnitEnd::Emptied,
     .next = Next::Programmed},
    {.name = "unplugged_during_code_transfer",
     .why = "the transfer breaks off after the bytes the unit took; plugged back, it is programmed",
     .server = std::vector<std::string>{"--generate", "400"},
     .unitFaults = {"--unplug-after-bytes", "3000"},
     .said = {kDataDownloaded, "journal: Size: 2048", "journal: Size: 3000", "journal: Fail"},
     .unit = UnitEnd::Emptied,
     .next = Next::Programmed},
    {.name = "unplugged_during_the_pause",
     .why = "the unit keeps its data; its removal waits in the journal and starts nothing",
     .unplugOn = "journal cleared",
     .said = {kSuccess, "notify: Download complete, please disconnect the Halvoran from the PC.", "journal cleared",
              "journal: Device is removed", "tray tip: Last update: succeeded, ", "tray: waiting"},
     .outcome = Outcome::Success,
     .unit = UnitEnd::Programmed},

    {.name = "unplugged_and_replugged_before_the_first_tick",
     .why = "the removal of the unit's earlier connection is old news: the unit now present is updated",
     .environment = {{"HALVORAN_TIME_SCALE", "1"}},
     .replugWhileWaiting = true,
     .said = {kSerialLine, kDataDownloaded},
     .outcome = Outcome::Success,
     .unit = UnitEnd::Programmed},

    // Sleep and shutdown held off from the erase to the last block; every row checks that the
    // block is taken once for each erase and let go while the program goes on.
    {.name = "sleep_held_between_erase_and_program",
     .why = "the inhibitor is listed by logind while the erased unit waits for its data",
     .environment = {{"HALVORAN_TIME_SCALE", "1"}},
     .said = {kDataDownloaded, "journal: Size: "},
     .sleepHeldOn = "journal: 11111111",
     .outcome = Outcome::Success,
     .unit = UnitEnd::Programmed},
    {.name = "no_logind",
     .why = "no system bus to ask: the update goes on without the block, and support learns why",
     .environment = {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket"}},
     .said = {kDataDownloaded, "journal: Size: "},
     .detail = "sleep and shutdown are not held off during the programming: ",
     .outcome = Outcome::Success,
     .unit = UnitEnd::Programmed},

    // A unit that answers one byte at a time, each in good time, the whole answer never.
    {.name = "unit_trickles_its_answers",
     .why = "the answer's deadline passes: the identity read fails, advice to switch off and on, no run",
     .unitFaults = {"--trickle-replies", "3000"},
     .said = {"journal: Port Open OK", "journal: Fail"},
     .neverSaid = {"status: Halvoran s/n"},
     .outcome = Outcome::SwitchOff},
    {.name = "sigterm_while_the_reader_waits_on_a_trickling_unit",
     .why = "the end closes the unit's connection first: the request in flight fails at once, and the "
            "program ends without waiting on the unit",
     .unitFaults = {"--trickle-replies", "3000"},
     .signalOn = "journal: Port Open OK",
     .endsWithin = std::chrono::seconds(3),
     .plugWhileWaiting = true,
     .outcome = Outcome::Ends,
     .next = Next::None},

    // Another unit plugged in during a run: the run ends before it asks a unit for anything more,
    // and no unit ever gets data fetched for another one.
    {.name = "second_unit_during_download",
     .why = "the arrival opens the new unit: the run ends before the erase, both units untouched",
     .server = kSlow,
     .secondUnitOn = "status: Downloading data ",
     .said = {"journal: Port Open OK"},
     .neverSaid = {kDataDownloaded, "journal: Size: "}},
    {.name = "second_unit_between_erase_and_program",
     .why = "the erased unit's handle went to the new one, which is never programmed; the first is "
            "left erased and takes its data when plugged in again",
     .environment = {{"HALVORAN_TIME_SCALE", "1"}},
     .secondUnitOn = "journal: 11111111",
     .said = {kDataDownloaded, "journal: Port Open OK"},
     .neverSaid = {"journal: Size: "},
     .unit = UnitEnd::Emptied,
     .next = Next::Programmed},

    // The end asked for by the session or the user.
    {.name = "sigterm_during_download",
     .why = "nothing of the unit is at stake yet: the program ends at once, the unit untouched; "
            "the next start clears the part of the answer that came",
     .server = kSlow,
     .signalOn = "status: Downloading data ",
     .neverSaid = {kDataDownloaded},
     .outcome = Outcome::Ends,
     .filesLeft = {"temps.pp"},
     .next = Next::None},
    {.name = "sigterm_during_trickled_download",
     .why = "a byte every two seconds: a read waits for no more than has come, and the window's events "
            "flow while it waits, so the end comes at once",
     .server = std::vector<std::string>{"--generate", "200", "--fault", "trickle", "--trickle-interval", "2000"},
     .signalOn = "status: Downloading data ",
     .endsWithin = 1s,
     .neverSaid = {kDataDownloaded},
     .outcome = Outcome::Ends,
     .filesLeft = {"temps.pp"},
     .next = Next::None},
    {.name = "sigterm_between_erase_and_program",
     .why = "the unit is erased: the end waits until its data is in it, then comes at once; the next "
            "start clears the records",
     .environment = {{"HALVORAN_TIME_SCALE", "1"}},
     .signalOn = "journal: 11111111",
     .said = {"journal: Size: ", "journal: Success"},
     .outcome = Outcome::Ends,
     .unit = UnitEnd::Programmed,
     .filesLeft = {"tempsz.pp"},
     .next = Next::None},

    // A vendor request the unit refuses, each in turn.
    {.name = "request_0_fails",
     .why = "the serial number still reads, but the Fail before it ends the run before the download",
     .unitFaults = {"--fail-request", "0"},
     .said = {"journal: Fail", kSerialLine},
     .neverSaid = {kConnecting}},
    {.name = "request_1_fails",
     .why = "as request 0",
     .unitFaults = {"--fail-request", "1"},
     .said = {"journal: Fail", kSerialLine},
     .neverSaid = {kConnecting}},
    {.name = "request_2_fails",
     .why = "the newest identity text is Fail: advice, no run",
     .unitFaults = {"--fail-request", "2"},
     .said = {"journal: Fail"},
     .neverSaid = {"status: Halvoran s/n"},
     .outcome = Outcome::SwitchOff},
    {.name = "request_3_fails",
     .why = "no serial number: advice, no run",
     .unitFaults = {"--fail-request", "3"},
     .said = {"journal: Fail"},
     .neverSaid = {"status: Halvoran s/n"},
     .outcome = Outcome::SwitchOff},
    {.name = "request_10_fails",
     .why = "the erase went through and only its read-back failed: the unit still gets its data, "
            "and the run still counts as failed",
     .unitFaults = {"--fail-request", "10"},
     .said = {kDataDownloaded, "journal: Success", "journal: Fail", "journal: Size: "},
     .unit = UnitEnd::Programmed},
    {.name = "request_11_fails",
     .why = "the erase's Fail is seen before the program step, which never runs",
     .unitFaults = {"--fail-request", "11"},
     .said = {kDataDownloaded, "journal: Fail", "progress: 80", "progress: 85"},
     .neverSaid = {"progress: 90"}},
    {.name = "request_12_fails",
     .why = "a unit that refuses the length announcement cannot take the data: it is left erased",
     .unitFaults = {"--fail-request", "12"},
     .said = {kDataDownloaded, "journal: Success", "journal: Fail"},
     .neverSaid = {"journal: Size: "},
     .unit = UnitEnd::Emptied,
     .next = Next::Programmed},
    {.name = "request_13_fails",
     .why = "the code is written all the same; the Fail makes the run count as failed",
     .unitFaults = {"--fail-request", "13"},
     .said = {kDataDownloaded, "journal: Fail", "journal: Size: "},
     .unit = UnitEnd::Programmed},
    {.name = "short_code_writes",
     .why = "a unit that takes half of every write cannot hold the data: it is left erased",
     .unitFaults = {"--short-writes"},
     .said = {kDataDownloaded, "journal: Size: 1024", "journal: Fail"},
     .unit = UnitEnd::Emptied,
     .next = Next::Programmed},

    // The server.
    {.name = "server_down",
     .why = "a refused connection is the download error, shown in a box",
     .server = std::nullopt,
     .said = {kDownloadErrorBox, kDownloadFailed, "notify: Update failed, Reconnect Halvoran",
              "tray tip: Last update: failed, ", "tray: waiting"},
     .neverSaid = {kDataDownloaded},
     .detail = "/HalvoranCheck.cfm failed: Couldn't connect to server"},
    {.name = "http_module_missing",
     .why = "the HTTP client, loaded only for a download, is not installed: the download error, as for "
            "a server that cannot be reached, and support learns which file was looked for where",
     .program = Program::HttpModuleMissing,
     .said = {kDownloadErrorBox, kDownloadFailed, "tray: waiting"},
     .neverSaid = {kDataDownloaded},
     .detail = "failed: the HTTP module cannot be loaded: {bin}/libhalvoran-http.so: cannot open shared object file"},
    {.name = "http_module_of_another_build",
     .why = "the program waited through an upgrade, and the HTTP module beside it is another "
            "build's: refused, not called, with the download error and the reason for support",
     .program = Program::HttpModuleOfAnotherBuild,
     .said = {kDownloadErrorBox, kDownloadFailed, "tray: waiting"},
     .neverSaid = {kDataDownloaded},
     .detail = "/libhalvoran-http.so is not of this program's build ("},
    {.name = "tls_to_a_plain_server",
     .why = "no TLS handshake with a server that speaks plain http: the download error, and support "
            "learns it was TLS",
     .https = true,
     .said = {kDownloadErrorBox, kDownloadFailed},
     .neverSaid = {kDataDownloaded},
     .detail = "failed: SSL connect error"},
    {.name = "server_slow",
     .why = "an answer in small pieces with pauses is still a whole answer",
     .server = kSlow,
     .said = {"status: Downloading data ", kDataDownloaded},
     .outcome = Outcome::Success,
     .unit = UnitEnd::Programmed},
    {.name = "server_stalls",
     .why = "half an answer, then silence: the download gives up and is never taken for whole",
     .server = std::vector<std::string>{"--generate", "400", "--fault", "stall"},
     .environment = {{"HALVORAN_HTTP_STALL_TIMEOUT", "2"}},
     .said = {kDownloadErrorBox, kDownloadFailed},
     .neverSaid = {kDataDownloaded},
     .detail = "no data for 2 s (stall time-out)"},
    {.name = "server_trickles",
     .why = "a byte now and then never stalls, but the transfer's deadline ends it: the download error",
     .server = kTrickle,
     .environment = {{"HALVORAN_HTTP_DEADLINE", "3"}},
     .said = {"status: Downloading data ", kDownloadErrorBox, kDownloadFailed},
     .neverSaid = {kDataDownloaded}},
    {.name = "server_cuts_the_answer_short",
     .why = "half an answer, then the connection closes: never taken for whole",
     .server = std::vector<std::string>{"--generate", "400", "--fault", "cut"},
     .said = {kDownloadErrorBox, kDownloadFailed},
     .neverSaid = {kDataDownloaded}},
    {.name = "answer_without_length_cut_at_a_line_end",
     .why = "neither a length nor chunks, closed after half: the end is unknown, so it is never whole",
     .server = std::vector<std::string>{"--generate", "400", "--fault", "unframed"},
     .said = {kDownloadErrorBox, kDownloadFailed},
     .neverSaid = {kDataDownloaded}},
    {.name = "answer_longer_than_its_length",
     .why = "a length that covers only the first half: what goes on beyond it shows the answer is not that",
     .server = std::vector<std::string>{"--generate", "400", "--fault", "overlong"},
     .said = {kDownloadErrorBox, kDownloadFailed},
     .neverSaid = {kDataDownloaded}},
    {.name = "answer_beyond_any_units_data",
     .why = "70 MiB of good records is no unit's data: the download error, before anything reaches the unit",
     .server = std::vector<std::string>{"--generate", "200", "--fault", "huge"},
     .said = {kDownloadErrorBox, kDownloadFailed},
     .neverSaid = {kDataDownloaded}},
    {.name = "html_error_page",
     .why = "a markup page is a message: shown line by line, the unit untouched",
     .server = std::vector<std::string>{"--generate", "200", "--fault", "html"},
     .said = {kAnswerError, "\\n<html><head><title>500 Internal Server Error</title></head>\\n"},
     .neverSaid = {kDataDownloaded}},
    {.name = "error_message",
     .why = "a first line holding Error is a message",
     .answer = "Error 42: the data of this unit is being updated.\r\nPlease try again tomorrow.\r\n",
     .said = {"status: *** An Error has occurred ***\\nError 42: the data of this unit is being updated.\\n"
              "\\nPlease try again tomorrow.\\n",
              "notify: *** An Error has occurred ***\\nError 42: the data of this unit is being updated.\\n"
              "\\nPlease try again tomorrow.\\n",
              kFailure, "notify: Update failed, Reconnect Halvoran"},
     .neverSaid = {kDataDownloaded}},
    {.name = "unknown_serial",
     .why = "an unknown serial number gets a message, which is shown line by line",
     .server = std::vector<std::string>{},
     .said = {kAnswerError, "status: *** An Error has occurred ***\\nSerial 12A0523 unknown.\\n",
              "Please check the serial number or contact support.\\n"},
     .neverSaid = {kDataDownloaded}},
    {.name = "long_message",
     .why = "a message of 100,000 lines is shown once, cut to its first lines in the label and to the first "
            "1000 in its window; then the program waits",
     .answer = kLongMessage.c_str(),
     .said = {LongMessageShown(), "\\nLine 001000\\n\u2026"},
     .neverSaid = {"\\n\\nLine 000021\\n", "Line 001001", kDataDownloaded}},
    {.name = "thirty_line_message",
     .why = "a message too long for the label stays whole in its own window until the next unit arrives",
     .answer = kThirtyLineMessage.c_str(),
     .said = {kThirtyLineWindow, kFailure},
     .neverSaid = {"message window: closed", kDataDownloaded},
     .nextSaid = "message window: closed"},
    {.name = "sigterm_during_a_long_message",
     .why = "the end asked for while a long message shows comes at once; the next start clears its file",
     .answer = kLongMessage.c_str(),
     .signalOn = kAnswerError,
     .outcome = Outcome::Ends,
     .filesLeft = {"tempsz.pp"},
     .next = Next::None},
    {.name = "message_in_windows_1252",
     .why = "a message that is not UTF-8 is read as Windows-1252, not shown as replacement characters",
     .answer = "Error: le num\xe9ro de s\xe9rie est inconnu.\r\nVeuillez r\xe9"
               "essayer.\r\n",
     .said = {"status: *** An Error has occurred ***\\nError: le numéro de série est inconnu.\\n"
              "\\nVeuillez réessayer.\\n"},
     .neverSaid = {"\xef\xbf\xbd", kDataDownloaded}},
    {.name = "empty_answer",
     .why = "no records is nothing to program: the run ends before the erase",
     .server = std::vector<std::string>{"--generate", "200", "--fault", "empty"},
     .said = {kConnecting},
     .neverSaid = {kDataDownloaded, "status: Downloading data"},
     .detail = "failed: the server answered with status 200 and 0 bytes"},
    {.name = "malformed_answer",
     .why = "an answer that cannot become records stops the run before the erase",
     .server = std::vector<std::string>{"--generate", "200", "--fault", "malformed"},
     .neverSaid = {kDataDownloaded, "progress: 80"}},
    {.name = "count_not_a_multiple_of_13",
     .why = "numbers left over after the last whole record stop the run before the erase",
     .answer = "1,2,3,4,5,6,7,8,9,10,11,12,13\r\n14,15\r\n",
     .neverSaid = {kDataDownloaded, "progress: 80"}},
    {.name = "wrong_token",
     .why = "a server that cannot verify the request answers with an Error message",
     .otherSalt = true,
     .said = {kAnswerError, "\\nError: the request could not be verified.\\n"},
     .neverSaid = {kDataDownloaded}},

    // The machine.
    {.name = "working_folder_cannot_be_made",
     .why = "a file where the working folder should be: the delete error box, and the program ends",
     .machine = Machine::WorkFolderIsAFile,
     .said = {kDeleteErrorBox, "and quote error number 1000/20 : \\nNot a directory"},
     .neverSaid = {"tray: waiting"},
     .outcome = Outcome::Ends,
     .exitStatus = 1,
     .next = Next::None},
    {.name = "working_folder_taken_away",
     .why = "the download cannot be written: the download error, then the delete error, and the end",
     .machine = Machine::WorkFolderTakenAway,
     .said = {"box: Halvoran Updater Error: 20 Not a directory", kDownloadFailed,
              "status: Update failed, Reconnect Halvoran", kDeleteErrorBox},
     .outcome = Outcome::Ends,
     .exitStatus = 1,
     .next = Next::None},
    {.name = "working_folder_full",
     .why = "no room for the download: the system's error in a box, the run fails, and support learns "
            "which file could not be written",
     .machine = Machine::FullWorkFolder,
     .said = {"box: Halvoran Updater Error: 28 No space left on device", kDownloadFailed},
     .neverSaid = {kDataDownloaded},
     .detail = "temps.pp cannot be written: No space left on device (errno 28)"},
    {.name = "log_folder_cannot_be_made",
     .why = "a file where the log's folder should be: support learns why, and the update goes on",
     .machine = Machine::LogFolderIsAFile,
     .detail = "the log folder",
     .outcome = Outcome::Success,
     .unit = UnitEnd::Programmed},
    {.name = "log_folder_full",
     .why = "no room for the log: support learns why once, and the update goes on",
     .machine = Machine::FullLogFolder,
     .detail = "updater.log cannot be written: No space left on device (errno 28)",
     .outcome = Outcome::Success,
     .unit = UnitEnd::Programmed},
    {.name = "working_file_cannot_be_deleted",
     .why = "the download file cannot be made nor deleted: both errors, the end, and the file stays",
     .machine = Machine::WorkFileCannotGo,
     .said = {"box: Halvoran Updater Error: 17 File exists", kDownloadFailed,
              "status: Update failed, Reconnect Halvoran", kDeleteErrorBox, "1000/21 : \\nIs a directory"},
     .outcome = Outcome::Ends,
     .exitStatus = 1,
     .filesLeft = {"temps.pp"},
     .next = Next::None},
    {.name = "damaged_settings",
     .why = "unreadable values count as absent: English, no expected size; the learned size is "
            "stored and the damaged lines are kept",
     .server = kLarge,
     .machine = Machine::DamagedSettings,
     .said = {"status: Downloading data 100%", kDataDownloaded},
     .outcome = Outcome::Success,
     .unit = UnitEnd::Programmed},
    {.name = "read_only_settings",
     .why = "the learned size cannot be stored, silently; the run is not affected",
     .server = kLarge,
     .machine = Machine::ReadOnlySettings,
     .said = {kDataDownloaded},
     .outcome = Outcome::Success,
     .unit = UnitEnd::Programmed},
    {.name = "settings_file_a_fifo",
     .why = "never waited on: the start goes on in English with a notice, and the FIFO stays",
     .server = kLarge,
     .machine = Machine::SettingsFifo,
     .said = {"notice: The settings file", "cannot be used (not a regular file)", "tray: waiting", kDataDownloaded},
     .outcome = Outcome::Success,
     .unit = UnitEnd::Programmed},
    {.name = "settings_file_too_large",
     .why = "not read: English although it says French, a notice, and the learned size is not written into it",
     .server = kLarge,
     .machine = Machine::SettingsTooLarge,
     .said = {"notice: The settings file", "bytes, more than 1048576); it is left as it is", "tray: waiting",
              kDataDownloaded},
     .outcome = Outcome::Success,
     .unit = UnitEnd::Programmed},

    {.name = "links_planted_in_the_working_folder",
     .why = "links in both working files' places are never followed: the files they point at stay as "
            "they were, and the unit still gets its own data",
     .machine = Machine::LinksInWorkFolder,
     .said = {kDataDownloaded},
     .outcome = Outcome::Success,
     .unit = UnitEnd::Programmed},
    {.name = "shared_working_folder",
     .why = "a folder others may write in keeps its mode; the program works in a private one inside",
     .machine = Machine::SharedWorkFolder,
     .said = {kDataDownloaded},
     .outcome = Outcome::Success,
     .unit = UnitEnd::Programmed},
    {.name = "another_user_squats_the_reader_mutex",
     .why = "no other user can make the identity read's mutex look held: the serial is read and the "
            "unit updated",
     .machine = Machine::ReaderMutexSquatted,
     .said = {"journal: Port Open OK", kSerialLine, kDataDownloaded},
     .neverSaid = {"journal: Thread running"},
     .outcome = Outcome::Success,
     .unit = UnitEnd::Programmed},

    // The program itself.
    {.name = "second_instance",
     .why = "a second start shows the first's window and ends at once and silently; the first goes on "
            "with its unit",
     .program = Program::SecondInstance,
     .said = {"window: shown on a second start"},
     .outcome = Outcome::Success,
     .unit = UnitEnd::Programmed},
    {.name = "another_users_copy_running",
     .why = "another user's copy of the program is theirs (a shared machine): this user's starts "
            "and updates the unit",
     .program = Program::AnotherUsersCopy,
     .said = {kDataDownloaded},
     .outcome = Outcome::Success,
     .unit = UnitEnd::Programmed},
    {.name = "library_missing",
     .why = "the library cannot be bound: the error box naming the program's folder, then the end; "
            "the detail names every place looked in, the installation's library folder among them",
     .program = Program::LibraryMissing,
     .said = {"box: Orlenta Updater: TETHRA DLL functions not set correctly. \\nApplication Path: {bin}"
              "\\nlibtethra.so missing from this folder."},
     .neverSaid = {"tray: waiting"},
     .detail = "/halvoran-updater/libtethra.so: cannot open shared object file",
     .outcome = Outcome::Ends,
     .exitStatus = 1,
     .next = Next::None},
    {.name = "unknown_option",
     .why = "an option the program does not know: the usage, and no start",
     .program = Program::UnknownOption,
     .said = {"usage: HalvoranUpdater [--verbose] [--version]"},
     .neverSaid = {"tray: waiting"},
     .outcome = Outcome::Ends,
     .exitStatus = 2,
     .next = Next::None},

    // A serial number whose character has no published Windows-1252 meaning.
    {.name = "serial_byte_0x81",
     .why = "the byte is asked for as itself, never as '?', which names another unit",
     // A C1 control in the trace is written as its bytes.
     .said = {"status: Halvoran s/n : 12\\xC2\\x810523", kDataDownloaded},
     .outcome = Outcome::Success,
     .unit = UnitEnd::Programmed,
     .serial = "12\u00810523",
     .serialBytes = "12\x81"
                    "0523"},

    // Units in turn.
    {.name = "two_units_in_turn",
     .why = "the second unit gets its own data, without a restart in between",
     .outcome = Outcome::Success,
     .unit = UnitEnd::Programmed,
     .next = Next::Programmed,
     .nextSerial = kNextSerial},
};

// A simulated unit with its own image and request log.
struct Unit {
    std::unique_ptr<ChildProcess> process;
    fs::path image;
    fs::path log;
};

std::vector<std::string> linesOf(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string contentOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool received(const std::vector<std::string>& log, int request, bool onlyDone = false)
{
    const std::string field = " request=" + std::to_string(request) + " ";
    return std::any_of(log.begin(), log.end(), [&](const std::string& line) {
        return startsWith(line, "C ") && line.find(field) != std::string::npos &&
            (!onlyDone || line.find("-> ok") != std::string::npos);
    });
}

bool gotCode(const std::vector<std::string>& log)
{
    return std::any_of(log.begin(), log.end(), [](const std::string& line) { return startsWith(line, "W "); });
}

std::string inPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return {};
}

// The name of a running process the program takes for a copy of itself, or nothing.
std::optional<std::string> copyOfTheProgram()
{
    const auto processes = platform::runningProcesses();
    if (!processes)
        return std::nullopt;
    for (const auto& [name, ownUser] : processes.value()) {
        if (!ownUser)
            continue;
        std::string upper = name;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper.find("HALVORANUPDATER") != std::string::npos)
            return name;
    }
    return std::nullopt;
}

class FaultMatrix : public UpdateRunFixture, public ::testing::WithParamInterface<Row> {
protected:
    static void SetUpTestSuite()
    {
        std::cout << "program time scale: HALVORAN_TIME_SCALE=" << kRowTimeScale << '\n';
        logindUnavailable_ = LogindMock::unavailable();
        if (!logindUnavailable_.empty())
            std::cout << "no logind mock, so the sleep block goes unchecked: " << logindUnavailable_ << '\n';
    }

    void SetUp() override
    {
        UpdateRunFixture::SetUp();
        fs::create_directories(folder_ / "units");
        asNobody_ = GetParam().machine == Machine::ReadOnlySettings && ::geteuid() == 0;
    }

    void TearDown() override
    {
        // A sanitizer's report ends the program, maybe after the row has seen all it waits for.
        if (program_) {
            for (const auto& line : program_->lines()) {
                if (line.find("Sanitizer") != std::string::npos || line.find("runtime error:") != std::string::npos)
                    ADD_FAILURE() << "the program: " << line;
            }
        }
        if (HasFailure()) {
            for (const auto& [label, unit] : units_) {
                std::cout << "--- the log of unit " << label << '\n';
                for (const auto& line : linesOf(unit.log))
                    std::cout << line << '\n';
            }
        }
        units_.clear();
        anotherUsersCopy_.reset();
        if (squatter_ > 0) {
            ::kill(squatter_, SIGKILL);
            ::waitpid(squatter_, nullptr, 0);
        }
        // What a row made unwritable must be removable again.
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add);
        UpdateRunFixture::TearDown();
    }

    // Runs the program file through a shell line, the program's path standing for itself.
    void wrapProgram(const std::string& before, const std::string& after)
    {
        const fs::path script = folder_ / "bin" / "updater-under-test";
        const fs::path program = folder_ / "bin" / "updater-wrapped";
        fs::rename(script, program);
        std::ofstream(script) << "#!/bin/sh\nexec " << before << " '" << program.string() << "' " << after
                              << " \"$@\"\n";
        fs::permissions(script,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
    }

    std::vector<std::string> nobodyPrefix() const
    {
        return {setpriv_, std::string("--reuid=") + kNobody, std::string("--regid=") + kNobody, "--clear-groups"};
    }

    Unit& plugUnit(const std::string& label, const std::string& serial, const std::vector<std::string>& faults)
    {
        Unit unit{nullptr, folder_ / "units" / (label + ".image"), folder_ / "units" / (label + ".log")};
        std::vector<std::string> arguments = asNobody_ ? nobodyPrefix() : std::vector<std::string>{};
        arguments.insert(arguments.end(),
                         {unitsimPath_.string(), "--bus", (folder_ / "bus").string(), "--name", label, "--serial",
                          serial, "--image", unit.image.string(), "--log", unit.log.string()});
        arguments.insert(arguments.end(), faults.begin(), faults.end());
        unit.process = std::make_unique<ChildProcess>(arguments, Environment());
        EXPECT_TRUE(unit.process->started());
        EXPECT_TRUE(unit.process->waitForLine([](std::string_view line) { return startsWith(line, "ready "); }, 10s))
            << "unit " << label << " did not start";
        return units_[label] = std::move(unit);
    }

    // The unit saves what it holds when it quits.
    std::vector<std::uint8_t> unplugAndReadImage(Unit& unit)
    {
        const auto status = unit.process->stop(SIGTERM);
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        const std::string image = contentOf(unit.image);
        return {image.begin(), image.end()};
    }

    // What the server answers for a serial number.
    std::string answerFor(const std::string& serial) const
    {
        const Row& row = GetParam();
        if (row.answer != nullptr)
            return row.answer;
        const auto arguments = row.server.value_or(std::vector<std::string>{});
        const auto generate = std::find(arguments.begin(), arguments.end(), "--generate");
        EXPECT_TRUE(generate != arguments.end() && generate + 1 != arguments.end()) << "the row's server has no data";
        if (generate == arguments.end() || generate + 1 == arguments.end())
            return {};
        return updateserver::generatedAnswer(serial, static_cast<unsigned>(std::stoul(*(generate + 1))));
    }
    std::vector<std::uint8_t> recordsFor(const std::string& serial) const { return unitRecords(answerFor(serial)); }

    // The working files present now, by name.
    std::set<std::string> workingFiles() const
    {
        std::set<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder_ / "work", error))
            names.insert(entry.path().filename().string());
        return names;
    }

    // The exit status once the program has ended by itself, waiting at most `bound`.
    std::optional<int> programEnd(std::chrono::milliseconds bound = kRunBound)
    {
        program_->waitForLine([](std::string_view) { return false; }, bound);
        return program_->stop(0);
    }

    // The first line at or after `from` that starts with `start`.
    std::optional<std::size_t> awaitLineStarting(const char* start, std::size_t from = 0)
    {
        return program_->waitForLine([&](std::string_view line) { return startsWith(line, start); }, kRunBound, from);
    }
    void prepareSecondUnit(Unit*& second);
    void replugBeforeTheFirstTick(Unit& unit);
    void prepareMachine(Machine machine);
    void startServerFor(const Row& row, ClosedPort& closed);
    void startProgramFor(const Row& row);
    void checkUnitEnd(const Row& row, Unit& unit);
    void checkSupportLog(const Row& row) const;
    void checkSleepBlock(const Row& row, const Unit& unit);

    void startUnderTheProgramsName(const Environment& environment);
    void startAnotherUsersCopy();
    void squatTheReaderMutexsOldName();

    bool asNobody_ = false;
    static inline std::string logindUnavailable_;
    std::unique_ptr<LogindMock> logind_;
    std::unique_ptr<ChildProcess> anotherUsersCopy_;
    pid_t squatter_ = -1;
    fs::path unitsimPath_ = UNITSIM_PATH;
    std::string setpriv_ = inPath("setpriv");
    std::map<std::string, Unit> units_;
    std::string settingsBefore_;
};

// Torn mid-line, with bytes that are no text: nothing in it reads as Language or FileSize.
constexpr char kDamagedSettings[] = "REGEDIT4\r\n\r\n"
                                    "[HKEY_LOCAL_MACHINE\\Software\\Brelloway Ltd\\Halvoran]\r\n"
                                    "\"Language\"=dword:zz\r\n"
                                    "\x01\x02\xff\xfe half a line\r\n"
                                    "\"FileSize\"=dwo";

void FaultMatrix::prepareMachine(Machine machine)
{
    const fs::path settings = folder_ / "registry.reg";
    switch (machine) {
    case Machine::WorkFolderIsAFile:
    case Machine::WorkFolderTakenAway:
        fs::remove(folder_ / "work");
        std::ofstream(folder_ / "work") << "a file, not a folder\n";
        break;
    case Machine::DamagedSettings:
        std::ofstream(folder_ / "registry.reg", std::ios::binary).write(kDamagedSettings, sizeof kDamagedSettings - 1);
        break;
    case Machine::ReadOnlySettings:
        if (asNobody_) {
            // Root writes anything: the program runs as nobody, for whom the settings file and
            // its folder are root's and read-only, while the folders it works in are its own.
            ASSERT_FALSE(setpriv_.empty()) << "setpriv is needed to run the program as nobody";
            for (const char* sub : {"bus", "work", "config", "cache", "state", "units"})
                ASSERT_EQ(::chown((folder_ / sub).c_str(), 65534, 65534), 0) << sub;
            // The build tree may lie in a folder only root may enter (a clone in a private
            // temporary folder, root's home): the libraries and the unit come along as copies.
            for (const char* library : {"libtethra.so", "libhalvoran-platform.so", "libhalvoran-http.so"}) {
                fs::remove(folder_ / "bin" / library);
                fs::copy_file(fs::path(PROGRAM_PATH).parent_path() / library, folder_ / "bin" / library);
            }
            unitsimPath_ = folder_ / "bin" / "halvoran-unitsim";
            fs::copy_file(UNITSIM_PATH, unitsimPath_);
            // So does a ThreadSanitizer suppressions file, which the sanitized children read.
            if (const char* options = std::getenv("TSAN_OPTIONS")) {
                std::string text = options;
                const auto at = text.find("suppressions=");
                if (at != std::string::npos) {
                    const auto from = at + 13;
                    const auto to = text.find(':', from);
                    const fs::path copy = folder_ / "tsan.supp";
                    fs::copy_file(text.substr(from, to == std::string::npos ? to : to - from), copy);
                    text.replace(from, to == std::string::npos ? std::string::npos : to - from, copy.string());
                    ::setenv("TSAN_OPTIONS", text.c_str(), 1);
                }
            }
            std::string asNobody;
            for (const std::string& word : nobodyPrefix())
                asNobody += "'" + word + "' ";
            wrapProgram(asNobody, "");
        } else {
            fs::permissions(folder_ / "registry.reg",
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            fs::permissions(folder_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
        }
        break;
    case Machine::SettingsFifo:
        fs::remove(settings);
        ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
        return; // reading it here would wait for a writer
    case Machine::SettingsTooLarge: {
        std::ofstream out(settings, std::ios::binary);
        out << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Brelloway Ltd\\Halvoran]\r\n"
               "\"Language\"=dword:00000001\r\n";
        for (int line = 0; line < 12000; ++line)
            out << "; a person's notes, at length: " << std::string(64, '.') << "\r\n";
        break;
    }
    case Machine::WorkFileCannotGo: fs::create_directories(folder_ / "work" / "temps.pp" / "something"); break;
    case Machine::LinksInWorkFolder:
        for (const char* name : {"temps.pp", "tempsz.pp"}) {
            const fs::path outside = folder_ / (std::string("outside-") + name);
            std::ofstream(outside) << "not the program's\n";
            fs::create_symlink(outside, folder_ / "work" / name);
        }
        break;
    case Machine::SharedWorkFolder: fs::permissions(folder_ / "work", fs::perms::all | fs::perms::sticky_bit); break;
    case Machine::ReaderMutexSquatted: squatTheReaderMutexsOldName(); break;
    case Machine::FullWorkFolder: {
        // One page of tmpfs over the working folder, in a mount namespace of the program's own.
        if (std::system("unshare -rm sh -c 'mount -t tmpfs -o size=4k tmpfs /mnt' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "this machine cannot mount a small file system in a namespace of its own (unshare -rm)";
        wrapProgram("unshare -rm sh -c 'mount -t tmpfs -o size=4k,mode=0700 tmpfs \"$0\" && exec \"$@\"' '" +
                        (folder_ / "work").string() + "'",
                    "");
        break;
    }
    case Machine::LogFolderIsAFile: std::ofstream(folder_ / "state" / "halvoran") << "a file, not a folder\n"; break;
    case Machine::FullLogFolder: {
        if (std::system("unshare -rm sh -c 'mount -t tmpfs -o size=4k tmpfs /mnt' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "this machine cannot mount a small file system in a namespace of its own (unshare -rm)";
        fs::create_directory(folder_ / "state" / "halvoran");
        wrapProgram("unshare -rm sh -c 'mount -t tmpfs -o size=4k,mode=0700 tmpfs \"$0\" && "
                    "{ head -c 8192 /dev/zero >\"$0/filler\" 2>/dev/null; exec \"$@\"; }' '" +
                        (folder_ / "state" / "halvoran").string() + "'",
                    "");
        break;
    }
    case Machine::Plain: break;
    }
    settingsBefore_ = contentOf(settings);
}

// Runs the program under a name the check looks for, up to its waiting.
void FaultMatrix::startUnderTheProgramsName(const Environment& environment)
{
    if (const auto copy = copyOfTheProgram())
        GTEST_SKIP() << "a copy of the program (" << *copy << ") already runs on this machine";
    const fs::path named = folder_ / "bin" / "halvoranupdater-fault-matrix";
    fs::rename(folder_ / "bin" / "updater-under-test", named);
    fs::create_symlink(named, folder_ / "bin" / "updater-under-test");
    // A copy started elsewhere on the machine at the same moment (a --version, another row) ends
    // this one silently too; that passes, and another try shows whether it was that.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_NO_FATAL_FAILURE(startProgram(environment));
        if (program_->waitForLine("tray: waiting", kRunBound) || !program_->lines().empty() || !program_->stop(0, 0ms))
            break;
    }
    ASSERT_TRUE(awaitProgram("tray: waiting")) << "the program did not start under its name";
}

// All the check can tell of a copy is its file's name and its user: a process of nobody's under
// the program's name is such a copy.
void FaultMatrix::startAnotherUsersCopy()
{
    if (::geteuid() != 0 || setpriv_.empty())
        GTEST_SKIP() << "only root can start a process of another user (with setpriv)";
    const fs::path theirs = folder_ / "theirs";
    fs::create_directories(theirs);
    fs::copy_file("/bin/sleep", theirs / "HalvoranUpdater");
    const auto reachable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
        fs::perms::others_read | fs::perms::others_exec;
    for (const fs::path& path : {folder_, theirs, theirs / "HalvoranUpdater"})
        fs::permissions(path, reachable);
    std::vector<std::string> arguments = nobodyPrefix();
    arguments.insert(arguments.end(), {(theirs / "HalvoranUpdater").string(), "600"});
    anotherUsersCopy_ = std::make_unique<ChildProcess>(arguments, Environment());
    ASSERT_TRUE(anotherUsersCopy_->started());
    // Seen under its name once setpriv has become it.
    const auto until = std::chrono::steady_clock::now() + 10s;
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < until) {
        const auto processes = platform::runningProcesses();
        ASSERT_TRUE(processes) << processes.error();
        seen = std::any_of(processes.value().begin(), processes.value().end(),
                           [](const platform::RunningProcess& p) { return p.name == "HalvoranUpdater" && !p.ownUser; });
        if (!seen)
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(seen) << "the other user's copy did not start";
}

// The abstract socket name the reader's mutex was once known by, which any user can bind first.
// The squatter is a fork that only makes system calls, then keeps the name and nothing else.
void FaultMatrix::squatTheReaderMutexsOldName()
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can start a process of another user";
    const char* scope = std::getenv("HALVORAN_MUTEX_SCOPE");
    const std::string name =
        "halvoran-mutex-" + std::to_string(::getuid()) + "/" + (scope ? scope : "") + "CreateIOThread";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(name.size(), sizeof address.sun_path - 1);
    name.copy(address.sun_path + 1, name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    squatter_ = ::fork();
    ASSERT_GE(squatter_, 0);
    if (squatter_ == 0) {
        const int squat = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool bound = ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
            ::setresuid(65534, 65534, 65534) == 0 &&
            ::bind(squat, reinterpret_cast<const sockaddr*>(&address), length) == 0;
        const char saw = bound ? 'B' : 'F';
        (void)!::write(report[1], &saw, 1);
        ::dup2(squat, 3);
        ::close_range(4, ~0U, 0);
        for (;;)
            ::pause();
    }
    ::close(report[1]);
    char saw = 0;
    pollfd ready{report[0], POLLIN, 0};
    const bool reported = ::poll(&ready, 1, 5000) == 1 && ::read(report[0], &saw, 1) == 1;
    ::close(report[0]);
    ASSERT_TRUE(reported && saw == 'B') << "the other user could not bind the name";
}

// Started and pulled out again before the program looks: SIGHUP plugs it in when the row says.
void FaultMatrix::prepareSecondUnit(Unit*& second)
{
    second = &plugUnit("second", kNextSerial, {});
    ASSERT_FALSE(HasFailure());
    second->process->signal(SIGUSR1);
    ASSERT_TRUE(second->process->waitForLine("unplugged second", 10s)) << "the second unit did not unplug";
}

// The program opened the unit at its start; the first tick comes five seconds after.
void FaultMatrix::replugBeforeTheFirstTick(Unit& unit)
{
    const auto identified = awaitProgram("journal: 00");
    ASSERT_TRUE(identified) << "the unit was not identified at the start";
    unit.process->signal(SIGUSR1);
    const auto removed = awaitProgram("journal: Device is removed", *identified);
    ASSERT_TRUE(removed) << "the removal was not seen";
    unit.process->signal(SIGHUP);
    ASSERT_TRUE(awaitProgram("journal: 00", *removed)) << "the unit was not identified again";
    EXPECT_FALSE(programSaid("status: Halvoran s/n")) << "the first tick came before the replug";
}

void FaultMatrix::startServerFor(const Row& row, ClosedPort& closed)
{
    if (!row.server) {
        updateUrl_ = "http://127.0.0.1:" + std::to_string(closed.port());
        return;
    }
    if (row.https) {
        startServer(*row.server);
        updateUrl_.replace(0, 4, "https");
        return;
    }
    std::vector<std::string> arguments = *row.server;
    if (row.answer != nullptr) {
        fs::create_directories(folder_ / "answers");
        std::ofstream(folder_ / "answers" / (std::string(kSerial) + ".txt"), std::ios::binary) << row.answer;
        arguments.insert(arguments.end(), {"--answers", (folder_ / "answers").string()});
    }
    if (row.otherSalt) {
        std::ofstream(folder_ / "other-salt") << "NotTheSaltOfTheProgram!\n";
        arguments.insert(arguments.end(), {"--salt-file", (folder_ / "other-salt").string()});
    }
    startServer(arguments);
}

void FaultMatrix::startProgramFor(const Row& row)
{
    Environment environment = withSalt();
    environment.set("HALVORAN_TIME_SCALE", kRowTimeScale).set("HALVORAN_MESSAGE_TIMEOUT", "1");
    if (logind_)
        environment.set("DBUS_SYSTEM_BUS_ADDRESS", logind_->address());
    for (const auto& [name, value] : row.environment)
        environment.set(name, value);

    switch (row.program) {
    case Program::Plain: break;
    case Program::LibraryMissing: fs::remove(folder_ / "bin" / "libtethra.so"); break;
    case Program::HttpModuleMissing: fs::remove(folder_ / "bin" / "libhalvoran-http.so"); break;
    case Program::HttpModuleOfAnotherBuild:
        // The link first: a copy over it would land on the build's own module.
        fs::remove(folder_ / "bin" / "libhalvoran-http.so");
        fs::copy_file(OTHER_HTTP_MODULE_PATH, folder_ / "bin" / "libhalvoran-http.so");
        break;
    case Program::UnknownOption: wrapProgram("", "--no-such-option"); break;
    case Program::AnotherUsersCopy:
        ASSERT_NO_FATAL_FAILURE(startAnotherUsersCopy());
        if (IsSkipped())
            return;
        ASSERT_NO_FATAL_FAILURE(startUnderTheProgramsName(environment));
        return;
    case Program::SecondInstance: {
        ASSERT_NO_FATAL_FAILURE(startUnderTheProgramsName(environment));
        if (IsSkipped())
            return;
        auto first = std::move(program_);
        ASSERT_NO_FATAL_FAILURE(startProgram(environment));
        const auto status = programEnd();
        const auto secondLines = program_->lines();
        program_ = std::move(first);
        ASSERT_TRUE(status && WIFEXITED(*status)) << "the second copy did not end";
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        EXPECT_TRUE(secondLines.empty()) << "the second copy said: " << secondLines.front();
        EXPECT_TRUE(awaitProgram("window: shown on a second start")) << "the first copy's window did not come up";
        return;
    }
    }
    ASSERT_NO_FATAL_FAILURE(startProgram(environment));
}

void FaultMatrix::checkUnitEnd(const Row& row, Unit& unit)
{
    const auto image = unplugAndReadImage(unit);
    const auto log = linesOf(unit.log);
    const bool erased = received(log, 11, true);
    const auto records = row.unit == UnitEnd::Untouched
        ? std::vector<std::uint8_t>{}
        : recordsFor(row.serialBytes != nullptr ? row.serialBytes : row.serial);
    switch (row.unit) {
    case UnitEnd::Untouched:
        EXPECT_FALSE(erased) << "the unit was erased";
        EXPECT_FALSE(received(log, 12) || received(log, 13)) << "the unit was told to expect code";
        EXPECT_FALSE(gotCode(log)) << "code bytes reached the unit";
        break;
    case UnitEnd::Programmed:
        EXPECT_TRUE(erased);
        EXPECT_EQ(image, records) << "the unit does not hold the answer's records";
        break;
    case UnitEnd::Emptied:
        EXPECT_TRUE(erased);
        EXPECT_NE(image, records) << "the unit holds its data: the row is not the loss it says";
        EXPECT_EQ(row.next, Next::Programmed) << "a unit left without its data must be shown to take it on a retry";
        break;
    }
}

// The log file holds what the trace showed of the run (its status texts, journal entries,
// details and the rest), each after its time, and never the salt, the token or a request's query.
void FaultMatrix::checkSupportLog(const Row& row) const
{
    static const std::vector<const char*> kLoggedEvents{
        "status: ", "journal: ", "detail: ", "notice: ", "box: ", "progress: ", "tray: "};
    if (row.program == Program::UnknownOption || row.machine == Machine::LogFolderIsAFile ||
        row.machine == Machine::FullLogFolder)
        return;
    const std::string token =
        updateserver::requestToken(row.serialBytes != nullptr ? row.serialBytes : row.serial, kRequestSalt);
    const std::regex timed(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (.*))");
    std::set<std::string> texts;
    // A long run may have passed the bound: its start is then in the older file.
    std::vector<std::string> logged = linesOf(folder_ / "state" / "halvoran" / "updater.log.1");
    for (auto& line : linesOf(folder_ / "state" / "halvoran" / "updater.log"))
        logged.push_back(std::move(line));
    for (const auto& line : logged) {
        std::smatch match;
        if (!std::regex_match(line, match, timed)) {
            ADD_FAILURE() << "a log line without its time: " << line;
            continue;
        }
        texts.insert(match[1]);
        EXPECT_EQ(line.find(kRequestSalt), std::string::npos) << line;
        EXPECT_EQ(line.find(token), std::string::npos) << line;
        EXPECT_EQ(line.find(".cfm?"), std::string::npos) << line;
    }
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
        return startsWith(text, "HalvoranUpdater ");
    })) << "the run's start is not in the log";
    for (const auto& line : program_->lines()) {
        // A line past the log's own bound for one line goes in cut short.
        const bool event = std::any_of(kLoggedEvents.begin(), kLoggedEvents.end(),
                                       [&line](const char* start) { return startsWith(line, start); });
        if (event && line.size() < 8192) {
            EXPECT_TRUE(texts.contains(line)) << "not in the log: " << line;
        }
    }
}

// The block taken at each erase and let go while the program goes on; the Inhibit call as the
// mock logs it.
void FaultMatrix::checkSleepBlock(const Row& row, const Unit& unit)
{
    const bool eraseAsked = received(linesOf(unit.log), 11);
    const auto calls = logind_->inhibitCalls();
    EXPECT_EQ(calls.size(), eraseAsked ? 1U : 0U) << "not one sleep block for the erase";
    for (const auto& call : calls) {
        EXPECT_TRUE(startsWith(call, "\"sleep:shutdown\" \"Halvoran Updater\" \"") && call.ends_with("\" \"block\"") &&
                    call.size() > 48)
            << call;
    }
    if (row.outcome != Outcome::Ends) {
        EXPECT_TRUE(logind_->noneHeldWithin(10s)) << "the sleep block outlived the programming";
    }
}

TEST_P(FaultMatrix, EndsAsDefinedAndLeavesTheUnitSafe)
{
    const Row& row = GetParam();
    SCOPED_TRACE(row.why);
    // A program run as another user may not join the test's bus.
    const bool ownBus = asNobody_ ||
        std::any_of(row.environment.begin(), row.environment.end(),
                    [](const auto& variable) { return variable.first == "DBUS_SYSTEM_BUS_ADDRESS"; });
    if (logindUnavailable_.empty() && !ownBus) {
        logind_ = std::make_unique<LogindMock>(folder_);
        ASSERT_TRUE(logind_->ready()) << "the logind mock did not start";
    } else if (row.sleepHeldOn != nullptr) {
        GTEST_SKIP() << "no logind mock: " << logindUnavailable_;
    }
    ClosedPort closed;
    ASSERT_NO_FATAL_FAILURE(startServerFor(row, closed));
    // A fault of the machine that comes while the program waits is in place before the unit.
    const bool faultWhileWaiting = row.machine == Machine::WorkFolderTakenAway ||
        row.machine == Machine::WorkFileCannotGo || row.machine == Machine::LinksInWorkFolder || row.plugWhileWaiting;
    Unit* unit = nullptr;
    if (!faultWhileWaiting) {
        ASSERT_NO_FATAL_FAILURE(prepareMachine(row.machine));
        if (IsSkipped())
            return;
        unit = &plugUnit("unit", row.serial, row.unitFaults);
    }
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(startProgramFor(row));
    if (IsSkipped())
        return;
    if (faultWhileWaiting) {
        ASSERT_TRUE(awaitProgram("tray: waiting"));
        prepareMachine(row.machine);
        unit = &plugUnit("unit", row.serial, row.unitFaults);
        ASSERT_FALSE(HasFailure());
    }

    Unit* second = nullptr;
    if (row.secondUnitOn != nullptr) {
        ASSERT_NO_FATAL_FAILURE(prepareSecondUnit(second));
    }
    if (row.replugWhileWaiting) {
        ASSERT_NO_FATAL_FAILURE(replugBeforeTheFirstTick(*unit));
    }
    if (row.secondUnitOn != nullptr) {
        ASSERT_TRUE(awaitLineStarting(row.secondUnitOn)) << "never saw " << row.secondUnitOn;
        second->process->signal(SIGHUP);
    }
    auto signalled = std::chrono::steady_clock::now();
    if (row.signalOn != nullptr) {
        ASSERT_TRUE(awaitLineStarting(row.signalOn)) << "never saw " << row.signalOn;
        program_->signal(SIGTERM);
        signalled = std::chrono::steady_clock::now();
    }

    if (row.sleepHeldOn != nullptr) {
        ASSERT_TRUE(awaitLineStarting(row.sleepHeldOn)) << "never saw " << row.sleepHeldOn;
        EXPECT_EQ(logind_->held(),
                  std::vector<std::string>{"sleep:shutdown|Halvoran Updater|The Halvoran is being "
                                           "programmed: stopping now would leave it empty.|block"});
    }

    std::size_t at = 0;
    if (row.unplugOn != nullptr) {
        const auto unplug = program_->waitForLine([&](std::string_view line) { return startsWith(line, row.unplugOn); },
                                                  kRunBound, awaitProgram(kSerialLine).value_or(0));
        ASSERT_TRUE(unplug) << "never saw " << row.unplugOn;
        unit->process->signal(SIGUSR1);
    }
    const auto withBin = [&](std::string part) {
        if (const auto bin = part.find("{bin}"); bin != std::string::npos)
            part.replace(bin, 5, (folder_ / "bin").string());
        return part;
    };
    for (const std::string& said : row.said) {
        const std::string part = withBin(said);
        const auto seen = awaitProgramPart(part, at);
        ASSERT_TRUE(seen) << "never saw " << part;
        at = *seen;
    }

    if (row.detail != nullptr) {
        const std::string detail = withBin(row.detail);
        const auto told = program_->waitForLine(
            [&](std::string_view line) {
                return startsWith(line, "detail: ") && line.find(detail) != std::string_view::npos;
            },
            kRunBound);
        EXPECT_TRUE(told) << "no detail: line says " << detail;
    }
    // The request's query carries its token: a detail names the address without it.
    for (const auto& line : program_->lines()) {
        if (startsWith(line, "detail: ")) {
            EXPECT_EQ(line.find(".cfm?"), std::string::npos) << line;
        }
    }

    std::size_t settled = 0;
    if (row.outcome == Outcome::Ends) {
        const auto status = programEnd(row.endsWithin.value_or(kRunBound));
        ASSERT_TRUE(status && WIFEXITED(*status)) << "the program did not end by itself";
        EXPECT_EQ(WEXITSTATUS(*status), row.exitStatus);
        if (row.endsWithin) {
            EXPECT_LE(std::chrono::steady_clock::now() - signalled, *row.endsWithin) << "the end was not prompt";
        }
    } else {
        const char* result = row.outcome == Outcome::Success ? kSuccess
            : row.outcome == Outcome::Failure                ? kFailure
                                                             : kSwitchOff;
        const auto shown = awaitProgram(result);
        ASSERT_TRUE(shown) << "never saw " << result;
        // The journal is cleared right after the working files: from here on both are settled.
        const auto cleared = awaitProgram("journal cleared", *shown);
        ASSERT_TRUE(cleared);
        settled = *cleared;
    }

    if (row.outcome != Outcome::Success) {
        EXPECT_FALSE(programSaid(kSuccess));
    }
    for (const auto& part : row.neverSaid)
        EXPECT_FALSE(programSaid(part)) << part;
    checkSupportLog(row);
    const bool boxExpected = std::any_of(row.said.begin(), row.said.end(),
                                         [](const std::string& part) { return startsWith(part, "box: "); });
    if (!boxExpected) {
        EXPECT_FALSE(programSaid("box: ")) << "a message box nobody expected";
    }
    // A shared folder holds the private one, whose files the row looks at below.
    if (fs::is_directory(folder_ / "work") && row.machine != Machine::SharedWorkFolder) {
        EXPECT_EQ(workingFiles(), std::set<std::string>(row.filesLeft.begin(), row.filesLeft.end()));
    }

    if (row.machine == Machine::DamagedSettings) {
        const std::string settings = contentOf(folder_ / "registry.reg");
        const auto length = answerFor(kSerial).size();
        char learned[64];
        std::snprintf(learned, sizeof learned, "\"FileSize\"=dword:%08zx", length * 105 / 100000 * 1000);
        EXPECT_NE(settings.find(learned), std::string::npos) << settings;
        EXPECT_NE(settings.find("\"Language\"=dword:zz"), std::string::npos) << "a damaged line was lost:\n"
                                                                             << settings;
    }
    if (row.machine == Machine::LinksInWorkFolder) {
        for (const char* name : {"temps.pp", "tempsz.pp"})
            EXPECT_EQ(contentOf(folder_ / (std::string("outside-") + name)), "not the program's\n") << name;
    }
    if (row.machine == Machine::SharedWorkFolder) {
        EXPECT_EQ(fs::status(folder_ / "work").permissions(), fs::perms::all | fs::perms::sticky_bit);
        const fs::path inside = folder_ / "work" / ("halvoran-" + std::to_string(::geteuid()));
        EXPECT_EQ(fs::status(inside).permissions(), fs::perms::owner_all);
        EXPECT_TRUE(fs::is_empty(inside)) << "working files left inside";
    }
    if (row.machine == Machine::ReadOnlySettings || row.machine == Machine::SettingsTooLarge) {
        EXPECT_EQ(contentOf(folder_ / "registry.reg"), settingsBefore_);
    }
    if (row.machine == Machine::SettingsFifo) {
        EXPECT_TRUE(fs::is_fifo(folder_ / "registry.reg")) << "replaced by a file";
    }

    if (logind_)
        checkSleepBlock(row, *unit);
    checkUnitEnd(row, *unit);
    if (second != nullptr) {
        unplugAndReadImage(*second);
        const auto log = linesOf(second->log);
        EXPECT_FALSE(received(log, 11) || received(log, 12) || received(log, 13) || gotCode(log))
            << "the second unit was written to";
    }

    if (row.next == Next::None)
        return;
    Unit& next = plugUnit("next", row.nextSerial, {});
    ASSERT_FALSE(HasFailure());
    const std::string serialLine = std::string("status: Halvoran s/n : ") + row.nextSerial;
    const auto recognised = awaitProgram(serialLine, settled + 1);
    ASSERT_TRUE(recognised) << "the program was not waiting for the next unit";
    if (row.nextSaid != nullptr) {
        const auto seen = awaitProgramPart(row.nextSaid, settled + 1);
        EXPECT_TRUE(seen && *seen < *recognised) << "never saw " << row.nextSaid << " before the next unit's run";
    }
    if (row.next == Next::Programmed) {
        ASSERT_TRUE(awaitProgram(kSuccess, *recognised)) << "the unit plugged in again was not programmed";
        EXPECT_EQ(unplugAndReadImage(next), recordsFor(row.nextSerial));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

} // namespace
