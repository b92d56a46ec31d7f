#pragma once

// ui::TrayIcon over Shell_NotifyIconA. The form names its own platform window in the record;
// the shell gets the main window in its place, so that the icon's callback message reaches the
// main window's procedure, where it arrives as a mouse move.

#include "controls.h"
#include "owned_handles.h"

#include <windows.h>

#include <functional>

namespace updater::win32 {

class TrayControl final : public ui::TrayIcon {
public:
    // window: the main window; formHandle: the platform handle the form puts in its records.
    TrayControl(HWND window, std::function<platform::WindowHandle()> formHandle);
    TrayControl(const TrayControl&) = delete;
    TrayControl& operator=(const TrayControl&) = delete;

    bool notify(std::uint32_t command, const ui::NotifyIconData& data) override;

    // The icon handle for kWaitingIcon or kBusyIcon; null for anything else.
    HICON icon(std::uint32_t picture) const;

private:
    HWND window_;
    std::function<platform::WindowHandle()> formHandle_;
    OwnedIcon waiting_;
    OwnedIcon busy_;
};

} // namespace updater::win32
