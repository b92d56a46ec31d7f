#include "message_boxes.h"

#include "message_timeout.h"
#include "text.h"
#include "time_scale.h"

#include <windows.h>

namespace updater::win32 {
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

void MessageBoxesControl::show(const std::string& title, const std::string& text, MessageIcon icon)
{
    if (trace_) {
        trace_("box: " + onOneLine(title) + ": " + onOneLine(text));
    }
    UINT style = MB_OK | MB_TASKMODAL | MB_SETFOREGROUND;
    switch (icon) {
    case MessageIcon::Critical: style |= MB_ICONERROR; break;
    case MessageIcon::Information: style |= MB_ICONINFORMATION; break;
    case MessageIcon::None: break;
    }
    UINT_PTR timer = 0;
    if (const auto timeout = messageTimeoutMs()) {
        timer = SetTimer(nullptr, 0, ScaledMilliseconds(static_cast<std::uint32_t>(*timeout)), timeUp);
    }
    MessageBoxA(nullptr, toAnsi(text).c_str(), toAnsi(title).c_str(), style);
    if (timer != 0) {
        KillTimer(nullptr, timer);
    }
}

} // namespace updater::win32
