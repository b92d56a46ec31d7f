#pragma once

namespace platform {

// Hands the heap's free pages back to the system, so that a program that waits for hours keeps
// only what it uses. Any thread; never fails (where the C library cannot, it does nothing).
void trimHeap();

} // namespace platform
