#pragma once

// The program's command line and the start of its --verbose trace, the same on every system.

#include <functional>
#include <optional>
#include <string>

namespace updater {

constexpr const char* kUsage = "usage: HalvoranUpdater [--verbose] [--version] [--help]\n";

// What --help prints: the usage, the options and the environment the program reads.
extern const char* const kHelp;

struct CommandLine {
    bool verbose = false;
    bool version = false;
    bool help = false;
};

// Nothing for anything the program does not know; a toolkit's own options are not taken
// either, so the program's command line stays its own.
std::optional<CommandLine> ParseCommandLine(int argc, char** argv);

// One trace line on standard error, flushed at once so that a reader sees events as they come.
void WriteTraceLine(const std::string& line);

// Routes notices and details into the log file and, with verbose, into the trace (notices
// otherwise still to standard error); before the one-copy check, so that its own failure can be
// told.
void RouteReportsToTrace(bool verbose);

// Each notice goes where RouteReportsToTrace sends it and also to alsoTell, on whichever thread
// said it; an empty alsoTell ends that.
void RouteNotices(bool verbose, std::function<void(const std::string& sentence)> alsoTell);

// With verbose, sentences for the user (a missing udev rule, say) join the trace instead of
// standing apart from it. The time scale is read here, before any timer starts and once the
// notice of an unusable value can join the trace; a compressed run says so, since its timings
// are not the user's.
void StartTrace(bool verbose);

} // namespace updater
