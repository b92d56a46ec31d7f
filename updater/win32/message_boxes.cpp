// The boxes over MessageBoxA, modal for the whole task.

#include "traced_message_boxes.h"

#include "text.h"

#include <windows.h>

namespace updater {
namespace {

// The box the self-closing timer ends: the thread's one message box, the dialog class.
BOOL CALLBACK closeBox(HWND window, LPARAM)
{
    char className[16] = {};
    if (GetClassNameA(window, className, sizeof className) > 0 && lstrcmpA(className, "#32770") == 0 &&
        IsWindowVisible(window)) {
        PostMessageW(window, WM_COMMAND, IDOK, 0);
        return FALSE;
    }
    return TRUE;
}

void CALLBACK timeUp(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(nullptr, id);
    EnumThreadWindows(GetCurrentThreadId(), closeBox, 0);
}

} // namespace

using win32::toAnsi;

void ShowMessageBox(const std::string& title, const std::string& text, MessageIcon icon,
                    std::optional<std::uint32_t> closeAfterMs)
{
    UINT style = MB_OK | MB_TASKMODAL | MB_SETFOREGROUND;
    switch (icon) {
    case MessageIcon::Critical: style |= MB_ICONERROR; break;
    case MessageIcon::Information: style |= MB_ICONINFORMATION; break;
    case MessageIcon::None: break;
    }
    UINT_PTR timer = 0;
    if (closeAfterMs) {
        timer = SetTimer(nullptr, 0, *closeAfterMs, timeUp);
    }
    MessageBoxA(nullptr, toAnsi(text).c_str(), toAnsi(title).c_str(), style);
    if (timer != 0) {
        KillTimer(nullptr, timer);
    }
}

} // namespace updater
