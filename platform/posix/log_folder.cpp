#include "platform/log_file.h"

#include "home_folder.h"

#include "platform/environment.h"

namespace platform {

std::string logFolder()
{
    std::string state = environmentVariable("XDG_STATE_HOME");
    // A relative path would put the log under whatever folder the program was started from.
    if (!state.starts_with('/')) {
        state.clear();
    }
    while (!state.empty() && state.back() == '/') {
        state.pop_back();
    }
    if (state.empty()) {
        const std::string home = posix::homeFolder();
        if (home.empty()) {
            return {};
        }
        state = home + "/.local/state";
    }
    return state + "/halvoran";
}

} // namespace platform
