#pragma once

// The log file for support: each run's trace lines (status texts, journal entries, boxes,
// notices, details) with their times, whether or not the --verbose trace is on. Never the request's salt,
// token or query: none of these carries them.

#include <string>

namespace updater {

// Opens the log for this run and marks the run's start in it; once, before any sink writes to
// it. Its failure is told in the trace, with verbose, and the run goes on without a log.
void OpenSupportLog(bool verbose);

// One event line into the log, as the trace writes it; nothing when no log is open.
void WriteSupportLog(const std::string& line);

// The log file the menu opens: the one this run writes; empty when there is none, or the log
// could not be written there.
std::string SupportLogPath();

} // namespace updater
