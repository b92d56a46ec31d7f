/*
 * Answers where and at what scale windows are laid out. The per-window resolution falls back to
 * the screen's, and that to 96, so callers get a positive number to scale by.
 */
#include "screen.h"

namespace updater::win32 {

int screenDotsPerInch(int axis)
{
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, axis) : 96;
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

int windowDotsPerInch(HWND window)
{
    // Looked up as the program runs: systems before Windows 10 1607 lack it and must still start.
    using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (window != nullptr && getDpiForWindow != nullptr) {
        const UINT dpi = getDpiForWindow(window);
        if (dpi > 0) {
            return static_cast<int>(dpi);
        }
    }
    return screenDotsPerInch(LOGPIXELSX);
}

POINT centredOnScreen(int width, int height)
{
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // The work area's own origin is added because a task bar at the left or top shifts it: with 60
    // to 1920 across, a width of 560 starts at 60 + 650 = 710.
    return {work.left + (work.right - work.left - width) / 2, work.top + (work.bottom - work.top - height) / 2};
}

} // namespace updater::win32
