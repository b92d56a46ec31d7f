#include "screen.h"

namespace updater::win32 {

int screenDotsPerInch(int axis)
{
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, axis) : 96;
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

POINT centredOnScreen(int width, int height)
{
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return {work.left + (work.right - work.left - width) / 2, work.top + (work.bottom - work.top - height) / 2};
}

} // namespace updater::win32
