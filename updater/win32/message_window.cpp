/*
 * Opens, refills and tears down the window that shows one message. show() calls create() when no
 * window exists and otherwise puts the new texts into the open one. Closing, whether by close(),
 * the button or the frame, ends in DestroyWindow, whose WM_DESTROY comes back through procedure()
 * and handle() to forget(). That is where the handles are cleared and the closed handler runs, so
 * window_ being null is what marks the window as closed for the other methods.
 */
#include "message_window.h"

#include "event_pump.h"
#include "screen.h"
#include "text.h"
#include "text_catalogue.h"

namespace updater::win32 {
namespace {

constexpr wchar_t kClassName[] = L"HalvoranMessageWindow";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
// IsDialogMessage sends this id for Escape, so in a loop that uses it the key arrives as the same
// command as a click on the button.
constexpr int kButtonId = IDCANCEL;
// In pixels at 96 dpi.
constexpr int kWidth = 560;
constexpr int kHeight = 420;
constexpr int kMargin = 8;
constexpr int kButtonWidth = 88;
constexpr int kButtonHeight = 26;

// MulDiv rounds to the nearest pixel: the button's 26 become 33 at 120 dpi (32.5 rounded up) and
// 39 at 144.
int scaled(int pixels, int dpi)
{
    return MulDiv(pixels, dpi, 96);
}

} // namespace

MessageWindowControl::~MessageWindowControl()
{
    // Dropped before close(), which would otherwise call the handler through forget() while the
    // object is being destroyed.
    closed_ = nullptr;
    close();
}

void MessageWindowControl::create()
{
    registerWindowClass(kClassName, true);
    const int dpi = screenDotsPerInch(LOGPIXELSX);
    const int width = scaled(kWidth, dpi);
    const int height = scaled(kHeight, dpi);
    const POINT at = centredOnScreen(width, height);
    // Made without WS_VISIBLE, so nothing appears until show() has filled in the texts.
    window_ = CreateWindowExW(0, kClassName, L"", kStyle, at.x, at.y, width, height, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    if (window_ == nullptr) {
        return;
    }
    // The object goes in before the procedure, and window_ is already set: procedure() needs both
    // to recognise its window. Messages sent during creation went to the class's DefWindowProcW.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MessageWindowControl::procedure));
    text_ =
        CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                        WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                        0, 0, 0, 0, window_, nullptr, GetModuleHandleW(nullptr), nullptr);
    button_ =
        CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 0, 0, window_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kButtonId)), GetModuleHandleW(nullptr), nullptr);
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0) != FALSE) {
        font_.reset(CreateFontIndirectW(&metrics.lfMessageFont));
    }
    // When the system's message font cannot be had, font_ stays empty and the stock font serves,
    // which is not owned and so never enters font_.
    const auto font = reinterpret_cast<WPARAM>(font_ ? font_.get() : GetStockObject(DEFAULT_GUI_FONT));
    SendMessageW(text_, WM_SETFONT, font, FALSE);
    SendMessageW(button_, WM_SETFONT, font, FALSE);
    // A hostile server's longest message still fits whole.
    SendMessageW(text_, EM_SETLIMITTEXT, 0, 0);
    // The controls were made with no size, and the WM_SIZE of the creation never reached handle(),
    // so they are placed here once.
    layOut();
}

void MessageWindowControl::layOut()
{
    RECT client{};
    GetClientRect(window_, &client);
    const int dpi = screenDotsPerInch(LOGPIXELSX);
    const int margin = scaled(kMargin, dpi);
    const int buttonWidth = scaled(kButtonWidth, dpi);
    const int buttonHeight = scaled(kButtonHeight, dpi);
    // Worked up from the bottom edge. In a client area 381 high at 96 dpi the button starts at 381
    // - 8 - 26 = 347, and the text gets 347 - 16 = 331, from 8 to 339, which leaves a margin of 8
    // above the button.
    const int buttonTop = client.bottom - margin - buttonHeight;
    MoveWindow(text_, margin, margin, client.right - 2 * margin, buttonTop - 2 * margin, TRUE);
    MoveWindow(button_, client.right - margin - buttonWidth, buttonTop, buttonWidth, buttonHeight, TRUE);
}

void MessageWindowControl::show(const std::string& title, const std::string& text)
{
    if (window_ == nullptr) {
        create();
        if (window_ == nullptr) {
            return;
        }
    }
    SetWindowTextW(window_, widen(title).c_str());
    // Looked up at each show, not once in create(), so an open window also gets the catalogue's
    // present wording.
    SetWindowTextW(button_, widen(Text(TextId::MessageWindowClose)).c_str());
    // The EDIT breaks lines at CR LF only, which the forms' texts use.
    SetWindowTextW(text_, widen(text).c_str());
    setMessageWindow(window_);
    ShowWindow(window_, SW_SHOWNORMAL);
    SetForegroundWindow(window_);
    SetFocus(button_);
}

void MessageWindowControl::close()
{
    if (window_ != nullptr) {
        // DestroyWindow sends WM_DESTROY before it returns, so forget() has already nulled window_
        // by then and a second close() does nothing.
        DestroyWindow(window_);
    }
}

void MessageWindowControl::forget()
{
    const bool wasOpen = window_ != nullptr;
    if (wasOpen) {
        // The messages that still follow WM_DESTROY then find no object and go to DefWindowProcW.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        setMessageWindow(nullptr);
    }
    window_ = nullptr;
    text_ = nullptr;
    button_ = nullptr;
    font_.reset();
    // Called last, when the members are already cleared, so a handler that calls show() gets a new
    // window.
    if (wasOpen && closed_) {
        closed_();
    }
}

LRESULT CALLBACK MessageWindowControl::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<MessageWindowControl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr || self->window_ != window) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    return self->handle(window, message, wParam, lParam);
}

LRESULT MessageWindowControl::handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        // Enter comes as IDOK, without a dialog's default button to name.
        if ((LOWORD(wParam) == kButtonId || LOWORD(wParam) == IDOK) && HIWORD(wParam) == BN_CLICKED) {
            DestroyWindow(window);
            return 0;
        }
        break;
    case WM_SIZE: layOut(); return 0;
    // The window class has a black background brush; this paints the button-face colour instead,
    // and the 1 tells the system that the erasing is done.
    case WM_ERASEBKGND: {
        RECT client{};
        GetClientRect(window, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, GetSysColorBrush(COLOR_BTNFACE));
        return 1;
    }
    case WM_DESTROY: forget(); return 0;
    default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace updater::win32
