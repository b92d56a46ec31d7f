#include "command_line.h"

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
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void StartTrace(bool verbose)
{
    if (verbose) {
        platform::setNoticeSink([](const std::string& sentence) { WriteTraceLine("notice: " + TraceLine(sentence)); });
        platform::setDetailSink([](const std::string& sentence) { WriteTraceLine("detail: " + TraceLine(sentence)); });
    }
    const double timeScale = TimeScale();
    if (verbose && timeScale != 1) {
        WriteTraceLine("time scale: " + TimeScaleText(timeScale));
    }
}

} // namespace updater
