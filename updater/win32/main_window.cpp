// The main window's life: its first show runs Load, its close box asks QueryUnload, the
// program's unload ends it, and its size changes, menu commands and mouse moves reach the form.

#include "main_window.h"

#include "form_layout.h"
#include "frmMain.h"
#include "owned_handles.h"
#include "resource_ids.h"
#include "screen.h"
#include "text.h"
#include "widget_controls.h"

#include "platform/inhibit.h"
#include "platform/memory.h"
#include "platform/messages.h"

#include <windowsx.h>
#include <commctrl.h>
#include <uxtheme.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <utility>

namespace updater::win32 {
namespace {

using namespace layout;

constexpr wchar_t kClassName[] = L"HalvoranMainWindow";
constexpr DWORD kFrameStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kDarkGrey = RGB(0x40, 0x40, 0x40);

// The window of a running copy shows itself on this message: a second start posts it.
UINT showOnSecondStartMessage()
{
    static const UINT message = RegisterWindowMessageW(L"HalvoranUpdater.ShowOnSecondStart");
    return message;
}

struct MenuEntry {
    UINT command;
    const wchar_t* caption;
    const wchar_t* shortcut;
    BYTE key;
};
constexpr MenuEntry kMenuEntries[] = {
    {kTroubleshootingCommand, L"&Troubleshooting (Web)", L"Ctrl+T", 'T'},
    {kShowLogCommand, L"&Show log", L"", 0},
    {kLanguageCommand, L"&Language", L"Ctrl+L", 'L'},
    {kExitCommand, L"E&xit", L"Ctrl+X", 'X'},
};

// The item's entry; null for the menu title itself. An entry without a key has no shortcut.
const MenuEntry* entryFor(ui::MenuItem item)
{
    UINT command = 0;
    switch (item) {
    case ui::MenuItem::Troubleshooting: command = kTroubleshootingCommand; break;
    case ui::MenuItem::ShowLog: command = kShowLogCommand; break;
    case ui::MenuItem::Language: command = kLanguageCommand; break;
    case ui::MenuItem::Exit: command = kExitCommand; break;
    case ui::MenuItem::Menu: return nullptr;
    }
    const auto* found = std::find_if(std::begin(kMenuEntries), std::end(kMenuEntries),
                                     [command](const MenuEntry& entry) { return entry.command == command; });
    return found != std::end(kMenuEntries) ? found : nullptr;
}

// Tahoma as designed; Windows always has it, Wine maps it to a near face.
HFONT tahomaBold(double points, int dotsPerInch)
{
    const int height = -static_cast<int>(std::lround(points * dotsPerInch / 72.0));
    return CreateFontW(height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Tahoma");
}

HICON loadIcon(int id, int size)
{
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0));
}

// The mouse buttons and keys as the form's mouse events count them.
std::int16_t buttonMask(WPARAM keys)
{
    return static_cast<std::int16_t>((keys & MK_LBUTTON ? 1 : 0) | (keys & MK_RBUTTON ? 2 : 0) |
                                     (keys & MK_MBUTTON ? 4 : 0));
}

std::int16_t shiftMask(WPARAM keys)
{
    return static_cast<std::int16_t>((keys & MK_SHIFT ? 1 : 0) | (keys & MK_CONTROL ? 2 : 0) |
                                     (GetKeyState(VK_MENU) < 0 ? 4 : 0));
}

} // namespace

HWND MainWindow::createFrame()
{
    registerWindowClass(kClassName, true);
    HWND window =
        CreateWindowExW(0, kClassName, L"Halvoran Updater", kFrameStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                        pixelsFromTwips(kMainDesignedWidth, dpiX_), pixelsFromTwips(kMainDesignedHeight, dpiY_),
                        nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window != nullptr) {
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MainWindow::procedure));
    }
    return window;
}

MainWindow::MainWindow()
{
    // Made at the screen's resolution; the window's own may differ on a monitor of its own.
    dpiX_ = windowDotsPerInch(hwnd_);
    dpiY_ = dpiX_;
    black_.reset(CreateSolidBrush(kBlack));
    white_.reset(CreateSolidBrush(kWhite));
    darkGrey_.reset(CreateSolidBrush(kDarkGrey));
    buildMenu();
    buildControls();
    setOuterSizeTwips(kMainDesignedWidth, kMainDesignedHeight);

    RECT outer{};
    GetWindowRect(hwnd_, &outer);
    const POINT at = centredOnScreen(outer.right - outer.left, outer.bottom - outer.top);
    SetWindowPos(hwnd_, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The session's end names what holds it up while the unit is programmed.
    platform::setSleepBlockObserver([window = hwnd_](const std::string& reason) {
        if (reason.empty()) {
            ShutdownBlockReasonDestroy(window);
        } else {
            ShutdownBlockReasonCreate(window, widen(reason).c_str());
        }
    });
}

MainWindow::~MainWindow()
{
    platform::setSleepBlockObserver(nullptr);
    platformWindow_.destroy();
    setAcceleratorWindow(nullptr, nullptr);
    if (hwnd_ != nullptr) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
    owner_.reset();
}

void MainWindow::buildMenu()
{
    menuBar_ = CreateMenu();
    mnuMain_ = CreatePopupMenu();
    ACCEL keys[std::size(kMenuEntries)]{};
    std::size_t index = 0;
    for (const MenuEntry& entry : kMenuEntries) {
        std::wstring text = entry.caption;
        if (entry.key != 0) {
            text += L"\t";
            text += entry.shortcut;
            keys[index++] = ACCEL{FCONTROL | FVIRTKEY, entry.key, static_cast<WORD>(entry.command)};
        }
        AppendMenuW(mnuMain_, MF_STRING, entry.command, text.c_str());
    }
    AppendMenuW(menuBar_, MF_POPUP, reinterpret_cast<UINT_PTR>(mnuMain_), L"&Menu");
    SetMenu(hwnd_, menuBar_);
    accelerators_.reset(CreateAcceleratorTableW(keys, static_cast<int>(index)));
    setAcceleratorWindow(hwnd_, accelerators_.get());
}

HWND MainWindow::child(const wchar_t* className, DWORD style, DWORD extendedStyle)
{
    return CreateWindowExW(extendedStyle, className, L"", WS_CHILD | style, 0, 0, 0, 0, hwnd_, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

void MainWindow::buildControls()
{
    image1_ = child(L"STATIC", WS_VISIBLE | SS_BITMAP, 0);
    lblStatus_ = child(L"STATIC", WS_VISIBLE | SS_CENTER | SS_NOPREFIX, 0);
    // A screen reader names a bar by the static just before it, even a hidden one.
    prgb1Name_ = child(L"STATIC", SS_NOPREFIX, 0);
    SetWindowLongPtrW(prgb1Name_, GWLP_ID, kProgressNameId);
    prgb1_ = child(PROGRESS_CLASSW, WS_VISIBLE | PBS_SMOOTH, WS_EX_STATICEDGE);
    // Visual styles draw the bar in the theme's colours; the form's colours need the classic one.
    SetWindowTheme(prgb1_, L" ", L" ");

    line1_ = child(L"STATIC", WS_VISIBLE, 0);
    // It lies off the window by design; hidden, it keeps its items and no screen reader finds it.
    logList_ = child(L"LISTBOX", WS_VSCROLL | LBS_NOINTEGRALHEIGHT, WS_EX_CLIENTEDGE);
    SendMessageW(logList_, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    lblDots_ = child(L"STATIC", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0);

    // The tray's pictures sit on the form, unseen, as they were designed.
    busyIcon_.reset(loadIcon(IDI_BUSY, 32));
    waitingIcon_.reset(loadIcon(IDI_WAITING, 32));
    image3_ = child(L"STATIC", SS_ICON, 0);
    SendMessageW(image3_, STM_SETICON, reinterpret_cast<WPARAM>(busyIcon_.get()), 0);
    image2_ = child(L"STATIC", SS_ICON, 0);
    SendMessageW(image2_, STM_SETICON, reinterpret_cast<WPARAM>(waitingIcon_.get()), 0);
    layOut();
}

void MainWindow::layOut()
{
    const auto place = [this](HWND control, const Placement& at) {
        const int height = at.height == 0 ? 1 : pixelsFromTwips(at.height, dpiY_);
        SetWindowPos(control, nullptr, pixelsFromTwips(at.left, dpiX_), pixelsFromTwips(at.top, dpiY_),
                     pixelsFromTwips(at.width, dpiX_), height, SWP_NOZORDER | SWP_NOACTIVATE);
    };
    place(image1_, kImage1);
    place(lblStatus_, kLblStatus);
    place(prgb1Name_, kPrgb1);
    place(prgb1_, kPrgb1);
    place(line1_, kLine1);
    place(logList_, kLogList);
    place(lblDots_, kLblDots);
    place(image3_, kImage3);
    place(image2_, kImage2);

    // The old font and picture go only once the controls hold the new ones.
    OwnedGdiObject<HFONT> statusFont(tahomaBold(kStatusPoints, dpiY_));
    OwnedGdiObject<HFONT> dotsFont(tahomaBold(kDotsPoints, dpiY_));
    SendMessageW(lblStatus_, WM_SETFONT, reinterpret_cast<WPARAM>(statusFont.get()), TRUE);
    SendMessageW(lblDots_, WM_SETFONT, reinterpret_cast<WPARAM>(dotsFont.get()), TRUE);
    std::swap(statusFont_, statusFont);
    std::swap(dotsFont_, dotsFont);
    // Loaded at the picture's designed size; a bitmap static takes its bitmap's size.
    OwnedGdiObject<HBITMAP> banner(static_cast<HBITMAP>(LoadImageW(
        GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDB_BANNER), IMAGE_BITMAP, pixelsFromTwips(kImage1.width, dpiX_),
        pixelsFromTwips(kImage1.height, dpiY_), LR_CREATEDIBSECTION)));
    SendMessageW(image1_, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(banner.get()));
    std::swap(banner_, banner);
}

double MainWindow::twipsPerPixelX() const
{
    return kTwipsPerInch / dpiX_;
}

bool showRunningCopy()
{
    const HWND running = FindWindowW(kClassName, nullptr);
    const UINT message = showOnSecondStartMessage();
    if (running == nullptr || message == 0) {
        return false;
    }
    // The running copy may take the foreground, which only the one that has it can allow.
    DWORD process = 0;
    if (GetWindowThreadProcessId(running, &process) != 0) {
        AllowSetForegroundWindow(process);
    }
    return PostMessageW(running, message, 0, 0) != FALSE;
}

LRESULT CALLBACK MainWindow::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr || self->hwnd_ != window) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    return self->handle(message, wParam, lParam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != 0 && message == showOnSecondStartMessage()) {
        FrmMain* const form = FindFrmMain();
        if (form != nullptr && lifecycle_.loaded() && !lifecycle_.unloaded()) {
            form->ShowOnSecondStart();
        }
        return 0;
    }
    switch (message) {
    case kWakeMessage: platform::dispatchPending(); return 0;
    case WM_CTLCOLORSTATIC: {
        const auto control = reinterpret_cast<HWND>(lParam);
        const auto dc = reinterpret_cast<HDC>(wParam);
        if (control == line1_) {
            return reinterpret_cast<LRESULT>(white_.get());
        }
        SetTextColor(dc, kWhite);
        if (control == lblDots_) {
            SetBkColor(dc, kDarkGrey);
            return reinterpret_cast<LRESULT>(darkGrey_.get());
        }
        SetBkColor(dc, kBlack);
        return reinterpret_cast<LRESULT>(black_.get());
    }
    case WM_COMMAND:
        // Menu items and accelerators; the controls' own notifications are not the form's.
        if (lParam == 0) {
            command(LOWORD(wParam));
            return 0;
        }
        break;
    case WM_DPICHANGED: {
        // Another monitor's resolution: the suggested frame keeps the window's place on it.
        dpiX_ = LOWORD(wParam);
        dpiY_ = HIWORD(wParam);
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        layOut();
        return 0;
    }
    case WM_CLOSE: close(); return 0;
    case WM_SIZE:
        if (!showing_) {
            lifecycle_.resize();
        }
        return 0;
    case WM_MOUSEMOVE: {
        // The tray icon's callback comes as this message too, its mouse message where x is.
        const double twipsPerPixelY = kTwipsPerInch / dpiY_;
        deliverMouseMove(buttonMask(wParam), shiftMask(wParam),
                         static_cast<float>(GET_X_LPARAM(lParam) * twipsPerPixelX()),
                         static_cast<float>(GET_Y_LPARAM(lParam) * twipsPerPixelY));
        return 0;
    }
    case WM_QUERYENDSESSION: {
        // An erased unit without its data is worse than a logoff the user has to confirm; the
        // reason the programming gave is on the window while it lasts.
        const FrmMain* form = FindFrmMain();
        return form != nullptr && form->Programming() ? FALSE : TRUE;
    }
    case WM_ENDSESSION:
        if (wParam != FALSE) {
            endSession();
        }
        return 0;
    default: break;
    }
    return DefWindowProcW(hwnd_, message, wParam, lParam);
}

void MainWindow::setVisible(bool visible)
{
    const bool shown = IsWindowVisible(hwnd_) != FALSE;
    if (!visible) {
        if (shown) {
            hiddenState_ = IsIconic(hwnd_) ? ui::WindowState::Minimised : ui::WindowState::Normal;
            ShowWindow(hwnd_, SW_HIDE);
            // The program now waits hidden for hours: what a run took from the heap goes back.
            platform::trimHeap();
        }
        return;
    }
    const bool first = lifecycle_.loadOnFirstShow();
    if (first) {
        if (lifecycle_.unloaded()) {
            return;
        }
        // Load put the window in the notification area: shown minimised it would only flash
        // before Resize hides it.
        if (hiddenState_ == ui::WindowState::Minimised) {
            lifecycle_.resize();
            return;
        }
    }
    if (!shown) {
        // Its own show is not a Resize of the form's: the form sets the state it wants next.
        showing_ = true;
        if (hiddenState_ == ui::WindowState::Minimised) {
            ShowWindow(hwnd_, SW_SHOWMINNOACTIVE);
        } else {
            ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW);
        }
        showing_ = false;
    }
    if (first) {
        lifecycle_.resize();
    }
}

bool MainWindow::visible() const
{
    return IsWindowVisible(hwnd_) != FALSE;
}

void MainWindow::setState(ui::WindowState state)
{
    if (!visible()) {
        hiddenState_ = state;
        return;
    }
    const bool iconic = IsIconic(hwnd_) != FALSE;
    if (state == ui::WindowState::Minimised && !iconic) {
        ShowWindow(hwnd_, SW_MINIMIZE);
    } else if (state == ui::WindowState::Normal && iconic) {
        ShowWindow(hwnd_, SW_RESTORE);
    }
}

void MainWindow::setCaption(const std::string& caption)
{
    SetWindowTextW(hwnd_, widen(caption).c_str());
}

std::string MainWindow::caption() const
{
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd_)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd_, text.data(), static_cast<int>(text.size()))));
    return narrow(text);
}

ui::WindowState MainWindow::state() const
{
    if (!visible()) {
        return hiddenState_;
    }
    return IsIconic(hwnd_) ? ui::WindowState::Minimised : ui::WindowState::Normal;
}

void MainWindow::setOuterSizeTwips(int widthTwips, int heightTwips)
{
    SetWindowPos(hwnd_, nullptr, 0, 0, pixelsFromTwips(widthTwips, dpiX_), pixelsFromTwips(heightTwips, dpiY_),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainWindow::bringToFront()
{
    SetForegroundWindow(hwnd_);
    BringWindowToTop(hwnd_);
}

void MainWindow::leaveTaskList()
{
    if (owner_ != nullptr) {
        return;
    }
    owner_.reset(
        CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr));
    if (owner_ == nullptr) {
        return;
    }
    // The task bar looks at a window's owner when it is shown.
    const bool shown = visible();
    if (shown) {
        ShowWindow(hwnd_, SW_HIDE);
    }
    SetWindowLongPtrW(hwnd_, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner_.get()));
    if (shown) {
        ShowWindow(hwnd_, SW_SHOWNA);
    }
}

void MainWindow::setMenuCaption(ui::MenuItem item, const std::string& caption)
{
    std::wstring text = widen(caption);
    const MenuEntry* entry = entryFor(item);
    if (entry == nullptr) {
        ModifyMenuW(menuBar_, 0, MF_BYPOSITION | MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(mnuMain_),
                    text.c_str());
        DrawMenuBar(hwnd_);
        return;
    }
    if (entry->key != 0) {
        text += L"\t";
        text += entry->shortcut;
    }
    ModifyMenuW(mnuMain_, entry->command, MF_BYCOMMAND | MF_STRING, entry->command, text.c_str());
}

std::string MainWindow::menuCaption(ui::MenuItem item) const
{
    wchar_t text[256] = {};
    if (const MenuEntry* entry = entryFor(item)) {
        GetMenuStringW(mnuMain_, entry->command, text, static_cast<int>(std::size(text)), MF_BYCOMMAND);
    } else {
        GetMenuStringW(menuBar_, 0, text, static_cast<int>(std::size(text)), MF_BYPOSITION);
    }
    const std::wstring caption = text;
    return narrow(caption.substr(0, caption.find(L'\t')));
}

void MainWindow::popupMenu()
{
    POINT at{};
    GetCursorPos(&at);
    // A pop-up for a tray icon closes when the user clicks elsewhere only if its window is in
    // front, and needs one more message after it to close cleanly.
    SetForegroundWindow(hwnd_);
    TrackPopupMenu(mnuMain_, TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd_, nullptr);
    PostMessageW(hwnd_, WM_NULL, 0, 0);
}

void MainWindow::deliverMouseMove(std::int16_t button, std::int16_t shift, float xTwips, float yTwips)
{
    if (FormEvents* events = lifecycle_.routed()) {
        events->mouseMove(button, shift, xTwips, yTwips);
    }
}

void MainWindow::command(UINT id)
{
    FormEvents* events = lifecycle_.routed();
    if (events == nullptr) {
        return;
    }
    switch (id) {
    case kTroubleshootingCommand: events->troubleshootingClicked(); break;
    case kShowLogCommand: events->showLogClicked(); break;
    case kLanguageCommand: events->languageClicked(); break;
    case kExitCommand: events->exitClicked(); break;
    default: break;
    }
}

// The close box or the system menu: the form may cancel, and does, to hide instead.
void MainWindow::close()
{
    if (lifecycle_.close() == FormLifecycle::Close::NotRouted) {
        ShowWindow(hwnd_, SW_HIDE);
    }
}

// The toolkit's part of the end, the form already unloaded. The window itself stays until the
// program lets its objects go: code of the run may still be on the stack and reach its controls.
void MainWindow::end()
{
    platformWindow_.destroy();
    ShowWindow(hwnd_, SW_HIDE);
    if (onEnd_) {
        onEnd_();
    }
    PostQuitMessage(0);
}

} // namespace updater::win32
