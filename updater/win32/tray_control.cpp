#include "tray_control.h"

#include "resource_ids.h"
#include "text.h"

#include <shellapi.h>

#include <cstring>

namespace updater::win32 {
namespace {

// The tip field of the shell's first record layout, the one the form fills.
constexpr std::size_t kTipBytes = 64;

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
    return Shell_NotifyIconA(command, &record) != FALSE;
}

} // namespace updater::win32
