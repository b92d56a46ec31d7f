#include "platform/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void trimHeap()
{
#if defined(__GLIBC__)
    // glibc gives back only the top of the heap by itself; the free pages below stay resident.
    ::malloc_trim(0);
#endif
}

} // namespace platform
