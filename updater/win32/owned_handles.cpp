/*
 * Registers the window classes of the program under DefWindowProcW, with the icon loaded from the
 * program's own resources. A class that already exists is left as it is, so callers may ask before
 * each window they create, and the smallIcon of the first call for a name holds.
 */
#include "owned_handles.h"

#include "resource_ids.h"

#include <commctrl.h>

namespace updater::win32 {
namespace {

HICON waitingIcon(int width, int height)
{
    return static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_WAITING), IMAGE_ICON, width, height, 0));
}

} // namespace

void registerWindowClass(const wchar_t* name, bool smallIcon)
{
    WNDCLASSEXW known{};
    known.cbSize = sizeof known;
    if (GetClassInfoExW(GetModuleHandleW(nullptr), name, &known) != FALSE) {
        return;
    }
    // The common control classes must be registered before a progress bar or another of these
    // controls can be created.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hIcon = waitingIcon(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
    if (smallIcon) {
        windowClass.hIconSm = waitingIcon(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CXSMICON));
    }
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = name;
    RegisterClassExW(&windowClass);
}

} // namespace updater::win32
