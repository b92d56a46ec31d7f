#include "platform/log_file.h"

#include "platform/environment.h"

namespace platform {

std::string logFolder()
{
    std::string local = environmentVariable("LOCALAPPDATA");
    while (!local.empty() && (local.back() == '\\' || local.back() == '/')) {
        local.pop_back();
    }
    return local.empty() ? std::string() : local + "\\Halvoran";
}

} // namespace platform
