// The download of the server's answer into the download file, while the status label shows a
// percentage and the progress bar moves through its download band, 5 to 65.

#include "WebDownload.h"

#include "basRegistry.h"
#include "program_state.h"
#include "run_surface.h"
#include "text_catalogue.h"
#include "updater_error.h"

#include "platform/details.h"
#include "platform/files.h"
#include "platform/http.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace updater {

namespace {

constexpr const char* kAgent = "Halvoran Updater";
constexpr std::size_t kReadSize = 4096;
#ifdef _WIN32
constexpr const char* kSeparators = "\\/";
#else
constexpr const char* kSeparators = "/";
#endif
// An answer up to this size shows as complete at once: too short for a percentage to mean
// anything (a message from the server, typically).
constexpr std::int64_t kShortAnswer = 2000;
// Only downloads larger than this teach the expected size, so a message never shrinks it.
constexpr std::uintmax_t kLearnAbove = 50000;
constexpr int kBandStart = 5;
constexpr int kBandWidth = 60;
constexpr float kBandEnd = kBandStart + kBandWidth;

// A failure to reach the Internet, or one on the server's side.
struct DownloadError {
    TextId text;
    std::int32_t number;
};
constexpr DownloadError kConnectError{TextId::ConnectError, 520};
constexpr DownloadError kDownloadError{TextId::DownloadError, 521};

[[noreturn]] void RaiseInLanguage(const DownloadError& error)
{
    const std::int32_t shared = LanguageFor(intLanguage).downloadErrorNumber;
    throw UpdaterError(shared != 0 ? shared : error.number, Text(error.text));
}

// The download file's failures carry the system's own number and text; support learns which
// step on which file it was.
[[noreturn]] void RaiseFileError(const std::string& what, const platform::FileError& error)
{
    platform::reportDetail(what + ": " + platform::describe(error));
    throw UpdaterError(error.number, error.description);
}

void TellDownloadFailure(const std::string& url, const std::string& why)
{
    platform::reportDetail("the download of " + platform::addressForDetail(url) + " failed: " + why);
}

[[noreturn]] void RaiseOverflow()
{
    throw UpdaterError(kOverflowError, "Overflow");
}

// The folder, with its separator, and the file's name.
std::pair<std::string, std::string> SplitPath(const std::string& path)
{
    const std::size_t at = path.find_last_of(kSeparators);
    if (at == std::string::npos) {
        return {".", path};
    }
    return {path.substr(0, at + 1), path.substr(at + 1)};
}

std::string ProgressText(int percent)
{
    std::string text = Text(TextId::DownloadProgress);
    text += std::to_string(percent);
    text += '%';
    return text;
}

void ShowComplete(RunSurface& surface)
{
    surface.setProgress(kBandEnd);
    surface.setStatus(ProgressText(100));
}

void ShowProgress(RunSurface& surface, std::int64_t total, std::int16_t& percent)
{
    if (total > kShortAnswer && total < lngFileSize) {
        const double ratio = static_cast<double>(total) / lngFileSize;
        percent = static_cast<std::int16_t>(std::floor(ratio * 100));
        surface.setProgress(static_cast<float>(std::floor(ratio * kBandWidth) + kBandStart));
        surface.setStatus(ProgressText(percent));
    } else {
        ShowComplete(surface);
    }
}

// The length plus 5 %, rounded down to whole thousands, in integers: the same figure as the
// decimal arithmetic gives, without the binary rounding of 1.05.
std::int32_t LearnedFileSize(std::uintmax_t length)
{
    const std::uintmax_t size = length * 105 / 100000 * 1000;
    if (size > static_cast<std::uintmax_t>(std::numeric_limits<std::int32_t>::max())) {
        RaiseOverflow();
    }
    return static_cast<std::int32_t>(size);
}

// A download smaller than expected stopped short of 100 %; the rest is counted off at a pace
// that takes about a second in all.
void CountUpTo100(RunSurface& surface, std::int16_t percent)
{
    const int remaining = 100 - percent;
    if (surface.progress() < kBandEnd && remaining > 0) {
        const auto step = static_cast<std::uint32_t>(1000 / remaining);
        while (percent < 100) {
            surface.pump();
            surface.waitMilliseconds(step);
            ++percent;
            surface.setStatus(ProgressText(percent));
            const int filled = percent * kBandWidth / 100; // whole steps, as the bar takes while downloading
            surface.setProgress(static_cast<float>(filled + kBandStart));
        }
    }
    ShowComplete(surface);
}

} // namespace

void SaveDownloadSettings()
{
    RegistrySetValue(HKEY_LOCAL_MACHINE, kSettingsKey, "Language", std::int64_t{intLanguage});
    RegistrySetValue(HKEY_LOCAL_MACHINE, kSettingsKey, "FileSize", std::int64_t{lngFileSize});
}

bool DownloadFile(const std::string& url, const std::string& path)
{
    RunSurface& surface = Surface();

    surface.pump();
    const platform::UniqueHttpHandle client(platform::openHttpClient(kAgent));
    if (!client) {
        platform::reportDetail("no HTTP client could be opened for the download");
        RaiseInLanguage(kConnectError);
    }

    // A slow server must not freeze the window, nor keep the end of the session waiting.
    const platform::HttpWaiting pumpWhileWaiting = [&surface] { surface.pump(); };

    surface.pump();
    const platform::OpenedUrl opened = platform::openUrl(client.get(), url, pumpWhileWaiting);
    const platform::UniqueHttpHandle request(opened.handle);
    surface.pump();
    if (!request) {
        TellDownloadFailure(url, platform::describe(opened.error));
        // No connection within the time-out says the way to the Internet is the trouble;
        // every other failure to open says the server's side is.
        RaiseInLanguage(opened.failure == platform::HttpFailure::ConnectTimedOut ? kConnectError : kDownloadError);
    }

    // Every step goes through the folder opened once, never through a link planted meanwhile.
    const auto [folderPath, name] = SplitPath(path);
    const platform::WorkingFolder folder(folderPath);
    if (!folder) {
        RaiseFileError("the working folder " + folderPath + " cannot be opened", folder.error());
    }
    folder.remove(name);
    // Created anew, never opened through whatever took the deleted file's place.
    platform::WorkingFile file = folder.create(name);
    if (!file) {
        RaiseFileError("the download file " + path + " cannot be created", file.error());
    }
    surface.pump();

    std::int64_t total = 0;
    std::int16_t percent = 0;
    bool answerEnded = false;
    std::array<std::uint8_t, kReadSize> buffer;
    while (blnUpdateOK != False) {
        surface.pump();
        const auto read = platform::readUrl(request.get(), buffer, pumpWhileWaiting);
        surface.pump();
        if (!read) {
            // A connection cut, stalled or crawling mid-answer: what arrived is a truncated answer,
            // which must never be taken for a whole one.
            TellDownloadFailure(url, "after " + std::to_string(total) + " bytes: " + platform::describe(read.why()));
            RaiseInLanguage(kDownloadError);
        }
        const std::uint32_t count = read.value();
        if (count == 0) {
            answerEnded = true;
            break;
        }
        if (count > kLongestAnswer - total) {
            // Far more than any unit holds: refused before any of it is used, and not kept.
            file.close();
            folder.remove(name);
            TellDownloadFailure(url, "the answer goes on beyond " + std::to_string(kLongestAnswer) + " bytes");
            RaiseInLanguage(kDownloadError);
        }
        total += count;
        ShowProgress(surface, total, percent);
        if (!file.write({reinterpret_cast<const char*>(buffer.data()), count})) {
            RaiseFileError("the download file " + path + " cannot be written", file.error());
        }
    }

    // Measured on the file written, whatever takes its name once it is closed.
    const auto length = file.size();
    if (!length || !file.close()) {
        RaiseFileError("the download file " + path + " cannot be written", file.error());
    }
    surface.pump();
    if (!answerEnded) {
        // The run was called off mid-answer: the file holds part of it, so the download did
        // not succeed, and nothing is learned from it.
        return false;
    }

    // The status is not judged, as the answer's content is; but an error page or an empty
    // answer is what support must be able to tell from a unit's fault.
    if (const auto status = platform::httpStatus(request.get()); (status && *status != 200) || *length == 0) {
        TellDownloadFailure(url,
                            "the server answered with status " + (status ? std::to_string(*status) : "?") + " and " +
                                std::to_string(*length) + " bytes");
    }

    if (*length > kLearnAbove && blnUpdateOK != False) {
        lngFileSize = LearnedFileSize(*length);
        SaveDownloadSettings();
        CountUpTo100(surface, percent);
    }
    return true;
}

} // namespace updater
