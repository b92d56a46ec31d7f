#include "command_line.h"

#include "support_log.h"
#include "time_scale.h"
#include "trace_text.h"

#include "platform/details.h"
#include "platform/notices.h"

#include <cstdio>
#include <string_view>

namespace updater {

std::optional<CommandLine> ParseCommandLine(int argc, char** argv)
{
    CommandLine options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--verbose") {
            options.verbose = true;
        } else if (argument == "--version") {
            options.version = true;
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

void RouteReportsToTrace(bool verbose)
{
    platform::setNoticeSink([verbose](const std::string& sentence) {
        const std::string line = "notice: " + TraceLine(sentence);
        WriteSupportLog(line);
        if (verbose) {
            WriteTraceLine(line);
        } else {
            std::fprintf(stderr, "%s\n", sentence.c_str());
            std::fflush(stderr);
        }
    });
    platform::setDetailSink([verbose](const std::string& sentence) {
        const std::string line = "detail: " + TraceLine(sentence);
        WriteSupportLog(line);
        if (verbose) {
            WriteTraceLine(line);
        }
    });
}

void StartTrace(bool verbose)
{
    RouteReportsToTrace(verbose);
    const double timeScale = TimeScale();
    if (verbose && timeScale != 1) {
        WriteTraceLine("time scale: " + TimeScaleText(timeScale));
    }
}

} // namespace updater
