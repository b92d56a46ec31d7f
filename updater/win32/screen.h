#pragma once

// The screen the forms appear on: its logical resolution and the middle of its work area.

#include <windows.h>

namespace updater::win32 {

// Dots per inch along LOGPIXELSX or LOGPIXELSY; 96 when the system cannot tell.
int screenDotsPerInch(int axis);

// Where a window of that outer size sits centred in the work area (the screen less the task bar).
POINT centredOnScreen(int width, int height);

} // namespace updater::win32
