// Any bytes as the server's answer: cleaning, the first-line check and the conversion never
// crash, and a conversion that succeeds leaves whole records only.

#include "WebDownload.h"
#include "program_state.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Drives one input through the updater's file steps in a temporary folder whose name carries the
// process id, so fuzzers running side by side don't share files. The input is written out as
// temps.pp, cleaned, and its first line checked; the conversion's verdict is then compared with
// what lies in tempsz.pp.
const std::string& Folder()
{
    static const std::string folder = [] {
        const auto path = std::filesystem::temp_directory_path() / ("halvoran-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path.string() + "/";
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    updater::strTempFolder = Folder();
    updater::strDownloadFile = "temps.pp";
    updater::strUnitDataFile = "tempsz.pp";
    {
        std::ofstream out(Folder() + "temps.pp", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    if (!updater::CleanAnswerFile())
        std::abort();
    const std::string first = updater::FirstAnswerLine();
    if (first.find('\r') != std::string::npos || first.find('\n') != std::string::npos)
        std::abort();
    updater::IsErrorAnswer(first);
    const bool converted = updater::ConvertToUnitData();
    const auto unitData = Folder() + "tempsz.pp";
    std::error_code error;
    const auto length = std::filesystem::file_size(unitData, error);
    // The error is tested first because file_size returns the largest value when it fails. A
    // length of 28 passes as two records; 0 or 30 aborts.
    if (converted && (error || length == 0 || length % 14 != 0))
        std::abort();
    if (!converted && std::filesystem::exists(unitData))
        std::abort();
    // Without this, the next input that fails to convert would find this one's file and abort
    // above.
    std::filesystem::remove(unitData, error);
    return 0;
}
