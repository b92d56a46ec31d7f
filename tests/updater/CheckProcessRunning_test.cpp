#include "CheckProcessRunning.h"

#include <gtest/gtest.h>

using namespace updater;

namespace {

TEST(SingleInstance, AnotherCopyIsASecondProcessCarryingTheName)
{
    const struct {
        const char* reason;
        std::vector<std::string> names;
        bool anotherCopy;
    } cases[] = {
        {"nothing runs", {}, false},
        {"the program counts itself", {"bash", "HalvoranUpdater", "systemd"}, false},
        {"a second copy", {"HalvoranUpdater", "bash", "HalvoranUpdater"}, true},
        {"letter case does not matter", {"halvoranupdater", "HALVORANUPDATER"}, true},
        {"a name that merely contains it counts", {"HalvoranUpdater", "OldHalvoranUpdater2"}, true},
        {"the Windows file name counts as well", {"HalvoranUpdater", "HalvoranUpdater.exe"}, true},
        {"parts of the name do not", {"HalvoranUpdater", "Halvoran", "Updater", "Halvoran-Updater"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnotherCopyRunning(c.names), c.anotherCopy) << c.reason;
    }
}

} // namespace
