// The working folder and its two files, cleared at start and after every update run.

#include "WebDownload.h"

#include "program_state.h"
#include "run_surface.h"
#include "text_catalogue.h"

#include "platform/details.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"

#include <string>

namespace updater {

namespace {

constexpr int kDeleteFailedExit = 1;
#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

using Failure = platform::FileError;

// As UTF-8, the program's own text: on Windows the C runtime's getenv gives the ANSI form, which
// makes another folder of a user's folder named in other letters.
std::string Environment(const char* name)
{
    return platform::environmentVariable(name);
}

void ShowDeleteErrorAndEnd(const Failure& failure)
{
    const std::string folder = strTempFolder;
    const std::string title = Text(TextId::DeleteFailedTitle);
    const std::string text = FillText(
        Text(TextId::DeleteFailedText),
        {folder + strDownloadFile, folder + strUnitDataFile, std::to_string(failure.number), failure.description});
    Surface().showMessage({title, text, MessageIcon::Critical});
    Surface().endProgram(kDeleteFailedExit);
}

} // namespace

std::string WindowsWorkingFolder(const std::string& programFolder)
{
    std::string folder = programFolder.substr(0, 3);
    folder += "Temp\\";
    return folder;
}

#ifdef _WIN32
std::string WorkingFolder()
{
    // A folder of the user's own rather than the drive's shared Temp, where any other user could
    // put or swap the unit data file before it is written to the unit.
    std::string folder = Environment("HALVORAN_WORK_DIR");
    if (folder.empty()) {
        folder = Environment("LOCALAPPDATA");
        if (folder.empty())
            folder = Environment("TEMP");
        if (folder.empty())
            return WindowsWorkingFolder(platform::programFolder());
        while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
            folder.pop_back();
        folder += "\\Halvoran\\Temp";
    }
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    folder += '\\';
    return folder;
}
#else
std::string WorkingFolder()
{
    std::string folder = Environment("HALVORAN_WORK_DIR");
    if (folder.empty()) {
        folder = Environment("XDG_CACHE_HOME");
        // The XDG rules say a relative path there is to be ignored: it would put the working
        // files under whatever folder the program was started from.
        if (!folder.starts_with('/'))
            folder.clear();
        while (!folder.empty() && folder.back() == '/')
            folder.pop_back();
        if (folder.empty())
            folder = Environment("HOME") + "/.cache";
        folder += "/halvoran/Temp";
    }
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    folder += '/';
    return folder;
}
#endif

void PrepareWorkingFiles()
{
    strDownloadFile = "temps.pp";
    strUnitDataFile = "tempsz.pp";
    // A folder others may write in gives way to a private one of the user's inside it. A folder
    // that cannot be made shows up at the first file step.
    strTempFolder = platform::privateFolderFor(WorkingFolder());
    if (strTempFolder.empty() || (strTempFolder.back() != '/' && strTempFolder.back() != kSeparator))
        strTempFolder += kSeparator;
    for (const std::string* name : {&strDownloadFile, &strUnitDataFile}) {
        if (const auto failure = platform::deleteFileInFolder(strTempFolder, *name)) {
            platform::reportDetail("the working file " + strTempFolder + *name +
                                   " cannot be deleted: " + platform::describe(*failure));
            ShowDeleteErrorAndEnd(*failure);
            return;
        }
    }
}

} // namespace updater
