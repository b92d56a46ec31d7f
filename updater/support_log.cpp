#include "support_log.h"

#include "build_settings.h"
#include "command_line.h"
#include "trace_text.h"

#include "platform/log_file.h"

namespace updater {

namespace {

// Leaked: the USB watch's and the library's threads may still tell details while statics go.
platform::LogFile* supportLog = nullptr;

} // namespace

void OpenSupportLog(bool verbose)
{
    if (supportLog != nullptr) {
        return;
    }
    platform::LogFile::FailureSink onFailure;
    if (verbose) {
        onFailure = [](const std::string& sentence) { WriteTraceLine("detail: " + TraceLine(sentence)); };
    }
    supportLog = new platform::LogFile(platform::logFolder(), std::move(onFailure));
    supportLog->append(std::string("HalvoranUpdater ") + build::kVersion + " started");
}

void WriteSupportLog(const std::string& line)
{
    if (supportLog != nullptr) {
        supportLog->append(line);
    }
}

std::string SupportLogPath()
{
    return supportLog != nullptr ? supportLog->path() : std::string();
}

} // namespace updater
