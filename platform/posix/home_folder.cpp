/*
 * Looks up the home folder in the environment, then in the user database.
 */
#include "home_folder.h"

#include "platform/environment.h"

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform::posix {

std::string homeFolder()
{
    if (std::string home = environmentVariable("HOME"); !home.empty()) {
        return home;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry also gives 0, so found must be checked too.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_dir;
    }
    return {};
}

} // namespace platform::posix
