#include "platform/memory.h"

#include <windows.h>

namespace platform {

void trimHeap()
{
    // Coalesces the free blocks and decommits what it can; the result is only a size.
    static_cast<void>(::HeapCompact(::GetProcessHeap(), 0));
}

} // namespace platform
