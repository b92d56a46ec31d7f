#pragma once

// The screen the forms appear on: its logical resolution and the middle of its work area.

#include <windows.h>

namespace updater::win32 {

// Dots per inch along LOGPIXELSX or LOGPIXELSY; 96 when the system cannot tell.
int screenDotsPerInch(int axis);

// The resolution a window is laid out at: its monitor's, where the system tells it per window,
// else the screen's LOGPIXELSX.
int windowDotsPerInch(HWND window);

// Where a window of that outer size sits centred in the work area (the screen less the task bar).
POINT centredOnScreen(int width, int height);

} // namespace updater::win32
