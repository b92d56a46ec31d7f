// The main window's subclassing: the library talks to the program only through this procedure.

#include "WindowProc.h"
#include "updater_error.h"

#include "TethraLibrary.h"
#include "frmMain.h"
#include "serial_number.h"

#include <array>
#include <cstring>

namespace updater {

namespace {

// Empty while the window is not hooked.
platform::WindowProcedure lngPrevWndProc;
// Keeps its bytes from one pull to the next: an empty success buffer journals the last text again.
std::string strNotifyText(30, '\0');

constexpr std::size_t kPullBufferSize = 30;

} // namespace

std::string PullLibraryText(std::string& pullBuffer)
{
    pullBuffer.resize(kPullBufferSize, '\0');
    std::array<char, kPullBufferSize + 1> ansi{};
    std::memcpy(ansi.data(), pullBuffer.data(), kPullBufferSize);
    tethra::GetLastSuccessBuffer(ansi.data());
    pullBuffer.assign(ansi.data(), kPullBufferSize);
    return LibraryTextToUtf8(pullBuffer.substr(0, pullBuffer.find('\0')));
}

void HookWindow(platform::WindowHandle hwnd)
{
    lngPrevWndProc = platform::setWindowProcedure(hwnd, SubclassProc);
}

void UnhookWindow(platform::WindowHandle hwnd)
{
    if (lngPrevWndProc) {
        platform::setWindowProcedure(hwnd, lngPrevWndProc);
        lngPrevWndProc = nullptr;
    }
}

bool WindowHooked()
{
    return static_cast<bool>(lngPrevWndProc);
}

namespace {

platform::MessageResult Relay(FrmMain& form, platform::WindowHandle hwnd, std::uint32_t uMsg, platform::WParam wParam,
                              platform::LParam lParam);

} // namespace

platform::MessageResult SubclassProc(platform::WindowHandle hwnd, std::uint32_t uMsg, platform::WParam wParam,
                                     platform::LParam lParam)
{
    FrmMain* form = FindFrmMain();
    if (form == nullptr || hwnd != form->controls().window.handle()) {
        return 0;
    }
    // An export that cannot be bound here has no handler above it but the event loop.
    try {
        return Relay(*form, hwnd, uMsg, wParam, lParam);
    } catch (const UpdaterError& error) {
        form->EndWithUnhandledError(error);
    }
}

namespace {

platform::MessageResult Relay(FrmMain& formRef, platform::WindowHandle hwnd, std::uint32_t uMsg,
                              platform::WParam wParam, platform::LParam lParam)
{
    FrmMain* form = &formRef;
    // Noted first: WM_DESTROY takes the hook away but still goes on to the window's own procedure.
    const platform::WindowProcedure previous = lngPrevWndProc;
    switch (uMsg) {
    case WM_DESTROY:
        if (WindowHooked()) {
            UnhookWindow(hwnd);
        }
        break;
    case platform::WM_DEVICECHANGE: tethra::DeviceChangeNotification(static_cast<std::uint32_t>(wParam), lParam); break;
    case kLibraryTextMessage: form->Journal(PullLibraryText(strNotifyText)); break;
    default: break;
    }
    return platform::callWindowProcedure(previous, hwnd, uMsg, wParam, lParam);
}

} // namespace

} // namespace updater
