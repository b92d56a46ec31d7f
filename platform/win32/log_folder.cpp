#include "platform/log_file.h"

#include "platform/environment.h"

namespace platform {

std::string logFolder()
{
    std::string local = environmentVariable("LOCALAPPDATA");
    // A relative one would put the log wherever the program was started from.
    const bool absolute = local.size() >= 3 && local[1] == ':' && (local[2] == '\\' || local[2] == '/');
    const bool network = local.size() >= 2 && local[0] == '\\' && local[1] == '\\';
    if (!absolute && !network) {
        return {};
    }
    while (!local.empty() && (local.back() == '\\' || local.back() == '/')) {
        local.pop_back();
    }
    return local.empty() ? std::string() : local + "\\Halvoran";
}

} // namespace platform
