#include "tray_control.h"

#include "resource_ids.h"
#include "text.h"

#include <shellapi.h>

#include <cstring>
#include <cwchar>

namespace updater::win32 {
namespace {

// The tip field of the shell's first record layout, the one the form fills.
constexpr std::size_t kTipBytes = 64;

// As much of the text as fits the field, with its zero.
template <std::size_t N>
void copyCut(WCHAR (&field)[N], const std::string& text)
{
    const std::wstring wide = widenCut(text, N - 1);
    std::wmemcpy(field, wide.data(), wide.size());
    field[wide.size()] = L'\0';
}

// A notification from the icon, in the record layout that has one. The form's texts break
// lines with CR LF; the balloon with LF.
bool showInfo(HWND window, UINT id, const std::string& title, const std::string& text)
{
    NOTIFYICONDATAW record{};
    record.cbSize = NOTIFYICONDATAW_V2_SIZE;
    record.hWnd = window;
    record.uID = id;
    record.uFlags = NIF_INFO;
    record.dwInfoFlags = NIIF_INFO;
    std::string info = text;
    for (std::size_t at = info.find("\r\n"); at != std::string::npos; at = info.find("\r\n", at)) {
        info.erase(at, 1);
    }
    copyCut(record.szInfo, info);
    copyCut(record.szInfoTitle, title);
    return Shell_NotifyIconW(NIM_MODIFY, &record) != FALSE;
}

HICON loadSmallIcon(int id)
{
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON,
                                         GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
}

} // namespace

TrayControl::TrayControl(HWND window, std::function<platform::WindowHandle()> formHandle)
    : window_(window), formHandle_(std::move(formHandle)), waiting_(loadSmallIcon(IDI_WAITING)),
      busy_(loadSmallIcon(IDI_BUSY))
{
}

HICON TrayControl::icon(std::uint32_t picture) const
{
    switch (picture) {
    case ui::kWaitingIcon: return waiting_.get();
    case ui::kBusyIcon: return busy_.get();
    default: return nullptr;
    }
}

bool TrayControl::notify(std::uint32_t command, const ui::NotifyIconData& data)
{
    // A record for any other window is not the form's: the shell would talk to a stranger.
    if (!formHandle_ || data.window == 0 || data.window != formHandle_()) {
        return false;
    }
    NOTIFYICONDATAA record{};
    record.cbSize = NOTIFYICONDATAA_V1_SIZE;
    record.hWnd = window_;
    record.uID = data.id;
    record.uFlags = data.flags & (NIF_MESSAGE | NIF_ICON | NIF_TIP);
    record.uCallbackMessage = data.callbackMessage;
    record.hIcon = icon(data.icon);
    // The tip, its zero, then blanks: the record as the form always filled it.
    std::memset(record.szTip, ' ', kTipBytes);
    const std::string tip = toAnsi(data.tip, kTipBytes - 1);
    std::memcpy(record.szTip, tip.data(), tip.size());
    record.szTip[tip.size()] = '\0';
    const bool done = Shell_NotifyIconA(command, &record) != FALSE;
    if (!done || command == NIM_DELETE || (data.flags & NIF_INFO) == 0) {
        return done;
    }
    return showInfo(window_, data.id, data.infoTitle, data.info);
}

} // namespace updater::win32
