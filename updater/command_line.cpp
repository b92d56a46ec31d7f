/*
 * Turns the program's arguments into flags and decides where its notices, details and trace lines
 * go. The verbose flag is copied into the sinks handed to the platform layer, which pass each
 * sentence to the support log and, depending on that flag, to standard error. StartTrace installs
 * both sinks before it reads the time scale; RouteNotices can later put in another notice sink and
 * leaves the detail sink as it is.
 */
#include "command_line.h"

#include "support_log.h"
#include "time_scale.h"
#include "trace_text.h"

#include "platform/details.h"
#include "platform/notices.h"

#include <cstdio>
#include <string_view>

namespace updater {

// The defaults named in this text are typed by hand, so a default changed elsewhere has to be
// changed here as well.
const char* const kHelp =
    "usage: HalvoranUpdater [--verbose] [--version] [--help]\n"
    "Waits in the tray for a Halvoran unit and updates it.\n"
    "\n"
    "Options:\n"
    "  --verbose   print each event on standard error, one a line (status:, progress:, journal:,\n"
    "              tray:, notify:, message window:, box:, chooser:, notice:, detail:); every\n"
    "              run also goes to the log file\n"
    "  --version   print the version and end\n"
    "  --help      print this text and end\n"
    "\n"
    "Environment:\n"
    "  HALVORAN_SIM_BUS                 a folder: also look for units on the simulated bus there\n"
    "  HALVORAN_UPDATE_URL              the update-check address, in place of the built-in one\n"
    "  HALVORAN_REQUEST_SALT            the request salt, in place of the built-in one\n"
    "  HALVORAN_REGISTRY                the settings file (default ~/.config/halvoran/registry.reg)\n"
    "  HALVORAN_WORK_DIR                the working folder (default ${XDG_CACHE_HOME:-~/.cache}/halvoran/Temp/)\n"
    "  XDG_CACHE_HOME, XDG_RUNTIME_DIR  where the working folder and the locks lie, as the XDG rules say\n"
    "  XDG_STATE_HOME                   where the log file lies (default ~/.local/state/halvoran/updater.log)\n"
    "  HALVORAN_MESSAGE_TIMEOUT         seconds after which message boxes close themselves\n"
    "  HALVORAN_TIME_SCALE              for tests only: a number above 0 and at most 1 that shortens every wait\n"
    "  HALVORAN_HTTP_CONNECT_TIMEOUT    seconds the download may take to connect (30)\n"
    "  HALVORAN_HTTP_STALL_TIMEOUT      seconds the download may go without a byte (60)\n"
    "  HALVORAN_HTTP_DEADLINE           seconds the download may take in all (600)\n"
    "  HALVORAN_HTTP_MIN_RATE           bytes a second the answer must at least come at (100)\n"
    "  HALVORAN_USB_ID                  the unit's USB ids, vvvv:pppp in hexadecimal, comma-separated;\n"
    "                                   none switches USB off\n"
    "  HALVORAN_USB_CONTROL_TIMEOUT_MS  the time-out of a USB control transfer (5000)\n"
    "  HALVORAN_USB_WRITE_TIMEOUT_MS    the time-out of a code write (10000)\n"
    "  HALVORAN_USB_RESCAN              1: find USB arrivals and removals by listing the bus every 500 ms\n";

std::optional<CommandLine> ParseCommandLine(int argc, char** argv)
{
    CommandLine options;
    // Starts at 1 to pass over the program's name. Arguments must match in full; order and repeats
    // make no difference, and several flags can be set at once. One unknown argument discards the
    // flags already found, so "--help --other" returns nothing.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--verbose") {
            options.verbose = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (argument == "--help") {
            options.help = true;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

void WriteTraceLine(const std::string& line)
{
    // One write for the line and its end: details come from the library's and the USB watch's
    // threads too, and must not land inside another line.
    const std::string whole = line + '\n';
    std::fwrite(whole.data(), 1, whole.size(), stderr);
    std::fflush(stderr);
}

namespace {

// A notice goes to the log always, and to the trace with verbose or else to standard error alone.
void WriteNotice(bool verbose, const std::string& sentence)
{
    // The log and the trace get the same prefixed line, while without verbose standard error gets
    // the sentence as it came, with no prefix.
    const std::string line = "notice: " + TraceLine(sentence);
    WriteSupportLog(line);
    if (verbose) {
        WriteTraceLine(line);
    } else {
        // The sentence is passed as an argument, not as the format, so a percent sign in it is
        // printed as it stands.
        std::fprintf(stderr, "%s\n", sentence.c_str());
        std::fflush(stderr);
    }
}

} // namespace

void RouteReportsToTrace(bool verbose)
{
    platform::setNoticeSink([verbose](const std::string& sentence) { WriteNotice(verbose, sentence); });
    // Without verbose a detail reaches the log alone; unlike a notice, it is not printed on
    // standard error.
    platform::setDetailSink([verbose](const std::string& sentence) {
        const std::string line = "detail: " + TraceLine(sentence);
        WriteSupportLog(line);
        if (verbose) {
            WriteTraceLine(line);
        }
    });
}

void RouteNotices(bool verbose, std::function<void(const std::string& sentence)> alsoTell)
{
    // The sink keeps alsoTell after this call returns, so whatever it refers to must live until
    // another notice sink is set. The notice is logged and printed first, so it is on record
    // before alsoTell runs. The test for an empty function is needed because calling one throws.
    platform::setNoticeSink([verbose, tell = std::move(alsoTell)](const std::string& sentence) {
        WriteNotice(verbose, sentence);
        if (tell) {
            tell(sentence);
        }
    });
}

void StartTrace(bool verbose)
{
    RouteReportsToTrace(verbose);
    // Read without verbose too, so that a notice about the value is still logged and printed. Only
    // the trace line depends on verbose, and it is left out when the scale is exactly 1.
    const double timeScale = TimeScale();
    if (verbose && timeScale != 1) {
        WriteTraceLine("time scale: " + TimeScaleText(timeScale));
    }
}

} // namespace updater
