// The block is the thread's execution state: the system stays awake while it says so. What
// holds off the end of the session is the front's, on its window (a reason and a refused query).

#include "inhibit_backend.h"

#include "platform/details.h"

#include <windows.h>

namespace platform::inhibit {

std::optional<std::int64_t> take(const std::string& /*reason*/)
{
    if (SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0) {
        reportDetail(
            "sleep is not held off during the programming: the execution state was refused; the update goes on");
        return std::nullopt;
    }
    return 1;
}

void drop(std::int64_t /*token*/)
{
    SetThreadExecutionState(ES_CONTINUOUS);
}

} // namespace platform::inhibit
