// One copy of the program at a time: the running copy counts itself, so a second one is a
// second process whose file carries the program's name.

#include "CheckProcessRunning.h"

#include "platform/process.h"

#include <algorithm>
#include <cctype>

namespace updater {

namespace {

// Without the ".EXE" of the Windows build: executables here carry no extension.
constexpr std::string_view kProgramName = "HALVORANUPDATER";

std::string UpperCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

} // namespace

bool AnotherCopyRunning(const std::vector<std::string>& processNames)
{
    int copies = 0;
    for (const std::string& name : processNames) {
        if (UpperCase(name).find(kProgramName) != std::string::npos && ++copies > 1) {
            return true;
        }
    }
    return false;
}

bool AnotherCopyRunning()
{
    // A list that cannot be taken leaves the check incomplete; the program starts as usual.
    const auto names = platform::runningProcessNames();
    return names && AnotherCopyRunning(names.value());
}

} // namespace updater
