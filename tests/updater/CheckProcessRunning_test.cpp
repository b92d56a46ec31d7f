/*
 * Checks how a list of running processes is judged when the program asks whether another copy of
 * itself is running. The first test hands over made-up lists together with a file name, so the
 * Linux and Windows rules are both tested on either system. The second leaves the file name out
 * and so tests the name built in for the current system. No real process is looked at.
 */
#include "CheckProcessRunning.h"

#include <gtest/gtest.h>

using namespace updater;

namespace {

// The names are in capitals while the lists use mixed case, so a match has to ignore case.
constexpr std::string_view kLinuxName = "HALVORANUPDATER";
constexpr std::string_view kWindowsName = "HALVORANUPDATER.EXE";

// The flag says whether the process belongs to the current user; only those count towards another
// copy.
platform::RunningProcess Mine(const char* name)
{
    return {name, true};
}
platform::RunningProcess Theirs(const char* name)
{
    return {name, false};
}

TEST(SingleInstance, AnotherCopyIsASecondProcessOfTheUserCarryingTheName)
{
    // The program is in the list itself, so one match means it runs alone and two mean another
    // copy. A process matches when its name contains the file name: "OldHalvoranUpdater2" does,
    // "Halvoran-Updater" does not. With the Windows name the extension must follow directly, which
    // leaves out "HalvoranUpdater-1.0.9-setup.exe".
    const struct {
        const char* reason;
        std::string_view programFileName;
        std::vector<platform::RunningProcess> processes;
        bool anotherCopy;
    } cases[] = {
        {"nothing runs", kLinuxName, {}, false},
        {"the program counts itself", kLinuxName, {Mine("bash"), Mine("HalvoranUpdater"), Theirs("systemd")}, false},
        {"a second copy", kLinuxName, {Mine("HalvoranUpdater"), Mine("bash"), Mine("HalvoranUpdater")}, true},
        {"letter case does not matter", kLinuxName, {Mine("halvoranupdater"), Mine("HALVORANUPDATER")}, true},
        {"a name that merely contains it counts",
         kLinuxName,
         {Mine("HalvoranUpdater"), Mine("OldHalvoranUpdater2")},
         true},
        {"the Windows file name counts as well",
         kLinuxName,
         {Mine("HalvoranUpdater"), Mine("HalvoranUpdater.exe")},
         true},
        {"parts of the name do not",
         kLinuxName,
         {Mine("HalvoranUpdater"), Mine("Halvoran"), Mine("Updater"), Mine("Halvoran-Updater")},
         false},
        {"another user's copy is theirs", kLinuxName, {Mine("HalvoranUpdater"), Theirs("HalvoranUpdater")}, false},
        {"other users' copies never add up to one of the user's",
         kLinuxName,
         {Theirs("HalvoranUpdater"), Theirs("HalvoranUpdater"), Mine("HalvoranUpdater")},
         false},
        {"another user's copy beside a second one of the user's",
         kLinuxName,
         {Mine("HalvoranUpdater"), Theirs("HalvoranUpdater"), Mine("HalvoranUpdater")},
         true},

        {"on Windows, a second copy", kWindowsName, {Mine("HalvoranUpdater.exe"), Mine("halvoranupdater.EXE")}, true},
        {"on Windows, a name with letters in front of it counts",
         kWindowsName,
         {Mine("HalvoranUpdater.exe"), Mine("OldHalvoranUpdater.exe")},
         true},
        {"on Windows, the installer is no copy",
         kWindowsName,
         {Mine("HalvoranUpdater.exe"), Mine("HalvoranUpdater-1.0.9-setup.exe")},
         false},
        {"on Windows, a name without the extension is no copy",
         kWindowsName,
         {Mine("HalvoranUpdater.exe"), Mine("HalvoranUpdater")},
         false},
        {"on Windows, another user's copy is theirs",
         kWindowsName,
         {Mine("HalvoranUpdater.exe"), Theirs("HalvoranUpdater.exe")},
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnotherCopyRunning(c.processes, c.programFileName), c.anotherCopy) << c.reason;
    }
}

TEST(SingleInstance, TheCheckLooksForThisSystemsFileName)
{
#ifdef _WIN32
    // "Run" on the installer's last page starts the program while the installer still runs.
    EXPECT_FALSE(AnotherCopyRunning({Mine("HalvoranUpdater-1.0.9-setup.exe"), Mine("HalvoranUpdater.exe")}));
    // Two names differing only in case are two processes, so this is a second copy.
    EXPECT_TRUE(AnotherCopyRunning({Mine("HalvoranUpdater.exe"), Mine("HALVORANUPDATER.EXE")}));
#else
    EXPECT_TRUE(AnotherCopyRunning({Mine("HalvoranUpdater"), Mine("halvoranupdater")}));
    EXPECT_FALSE(AnotherCopyRunning({Mine("HalvoranUpdater"), Theirs("HalvoranUpdater")}));
#endif
}

} // namespace
