#pragma once

// The update run's steps that need no window of their own: the working files, the update
// request, the download with its progress figure, and the check and conversion of the answer.
// Failures raise UpdaterError; the update run shows them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace updater {

// Working files. A file that cannot be deleted ends the program after its message box.
void PrepareWorkingFiles();
// The working folder of this system, with its trailing separator: the user's own (on Windows
// in the local application data), or HALVORAN_WORK_DIR.
std::string WorkingFolder();
// The drive's shared folder: the first three characters of the program's folder followed by
// "Temp\". Windows uses it only where the user has no folder of their own.
std::string WindowsWorkingFolder(const std::string& programFolder);

// The update request.
std::string BuildRequestQuery();
// The update-check address (scheme, host, optional path, no trailing slash).
std::string UpdateCheckAddress();
std::string RequestUrl();

// The download.
bool DownloadFile(const std::string& url, const std::string& path);
void SaveDownloadSettings();

// The update run.
void RunUpdate();
void CheckUnitPresent();
void WaitMilliseconds(std::int32_t ms);
void ShowUpdateSuccess();
void ShowUpdateFailure();
// The server's message in place of the data: the answer-error text and the message, set in the
// label once, for a while, and shown whole in a window of its own that stays until closed.
void ShowServerMessage();

// The answer. Both steps return false when a working file fails them; the unit data file is
// then removed, so nothing half-written is handed on.
bool CleanAnswerFile();
bool IsErrorAnswer(const std::string& firstLine);
// Also false when the cleaned answer cannot become unit records: a number that is not a whole
// number from 0 to 255, a count of numbers that is not a multiple of 13, or no record at all.
bool ConvertToUnitData();
// The first line of the unit data file, or the empty text when it holds none.
std::string FirstAnswerLine();

// The longest answer taken from the server: far more than any unit's data, so a longer one is
// refused as the download error and never programmed.
constexpr std::int64_t kLongestAnswer = 64 * 1024 * 1024;
// The longest line of the cleaned answer: far more than a line of 13 numbers. The conversion
// refuses a longer line as it does any line that is not numbers.
constexpr std::size_t kLongestAnswerLine = 4096;
// Each line of the unit data file in turn, without its end, while onLine returns true. A line
// longer than kLongestAnswerLine is passed on cut to that length and is the last. False when
// the file cannot be read or such a line was met.
bool ForEachAnswerLine(const std::function<bool(std::string_view)>& onLine);

// The most of a server's message the label shows: its first lines, each cut to a length a user
// still reads; "…" stands for what is left out.
constexpr std::size_t kShownMessageLines = 20;
constexpr std::size_t kShownMessageLineLength = 200; // characters
// The most of a server's message its own window shows, as the server sent it: every line a
// server means to send, and a bound against one that sends without end.
constexpr std::size_t kWholeMessageLines = 1000;
constexpr std::size_t kWholeMessageBytes = 64 * 1024;
// The server's message, from the unit data file, in UTF-8: a message whose lines (up to the
// bound of the whole message) are not all valid UTF-8 is read as Windows-1252 as a whole.
// As the label shows it: each shown line framed by CR LF pairs.
std::string ServerMessageText();
// As its own window shows it: every line, uncut, the lines separated by CR LF; "…" as a last
// line for what lies past the bound.
std::string WholeServerMessageText();

} // namespace updater
