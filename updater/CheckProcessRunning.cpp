// One copy of the program at a time: the running copy counts itself, so a second one is a
// second process of the user's whose file carries the program's name.

#include "CheckProcessRunning.h"

#include "platform/details.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace updater {

namespace {

std::string UpperCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

} // namespace

bool AnotherCopyRunning(const std::vector<platform::RunningProcess>& processes, std::string_view programFileName)
{
    int copies = 0;
    for (const platform::RunningProcess& process : processes) {
        if (process.ownUser && UpperCase(process.name).find(programFileName) != std::string::npos && ++copies > 1) {
            return true;
        }
    }
    return false;
}

bool AnotherCopyRunning()
{
    // A list that cannot be taken leaves the check incomplete; the program starts as usual.
    const auto processes = platform::runningProcesses();
    if (!processes) {
        platform::reportDetail("the running programs cannot be listed, so another copy may go unseen: " +
                               platform::describe(processes.why()));
        return false;
    }
    return AnotherCopyRunning(processes.value());
}

} // namespace updater
