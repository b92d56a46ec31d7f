/*
 * Builds and runs a small window with one flag button per entry of kFlags, either modally or
 * beside the main window. create() makes the window, its tool tips and its buttons; procedure()
 * finds the object through the window's user data, and handle() turns a button's click into an
 * index for clicked(). A non-null window_ means the chooser is open. Destroying the window brings
 * WM_DESTROY to forget(), which clears the handles, and the cleared window_ is what ends the loop
 * in showModal().
 */
#include "language_chooser.h"

#include "event_pump.h"
#include "form_layout.h"
#include "resource_ids.h"
#include "screen.h"
#include "text.h"
#include "text_catalogue.h"

#include <commctrl.h>

#include <algorithm>
#include <cwctype>
#include <string>

namespace updater::win32 {
namespace {

using namespace layout;

constexpr wchar_t kClassName[] = L"HalvoranLanguageWindow";
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
// Escape passed through IsDialogMessage arrives as WM_COMMAND with IDCANCEL, which is 2. Numbering
// from 100 keeps the buttons clear of it: handle() gets 2 - 100 = -98 and lets it pass.
constexpr int kFirstButtonId = 100;
// The picture keeps a few pixels of the button's face around it.
constexpr int kPictureMargin = 8;

// The language's flag, FLAG_<code>, at the largest size that fits the button's face, its
// proportions kept.
HBITMAP flagPicture(const char* code, int faceWidth, int faceHeight)
{
    std::wstring name = L"FLAG_";
    for (const wchar_t c : widen(code)) {
        name += static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c)));
    }
    auto* original = static_cast<HBITMAP>(
        LoadImageW(GetModuleHandleW(nullptr), name.c_str(), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    BITMAP size{};
    if (original == nullptr || GetObjectW(original, sizeof size, &size) == 0 || size.bmWidth <= 0 ||
        size.bmHeight <= 0) {
        return original;
    }
    // The smaller ratio makes both sides fit: a 200 by 80 flag on a 100 by 50 face gets min(0.5,
    // 0.625) = 0.5 and becomes 100 by 40.
    const double scale =
        std::min(static_cast<double>(faceWidth) / size.bmWidth, static_cast<double>(faceHeight) / size.bmHeight);
    // CopyImage reads a zero side as the original's size, so a side that rounds down to 0 is
    // raised to 1.
    const int width = std::max(1, static_cast<int>(size.bmWidth * scale));
    const int height = std::max(1, static_cast<int>(size.bmHeight * scale));
    // LR_COPYDELETEORG deletes the original once copied, which leaves the caller a single bitmap
    // to own.
    return static_cast<HBITMAP>(
        CopyImage(original, IMAGE_BITMAP, width, height, LR_COPYDELETEORG | LR_CREATEDIBSECTION));
}

} // namespace

LanguageChooserControl::~LanguageChooserControl()
{
    close();
}

void LanguageChooserControl::create(HWND owner)
{
    registerWindowClass(kClassName, false);
    const int dpiX = screenDotsPerInch(LOGPIXELSX);
    const int dpiY = screenDotsPerInch(LOGPIXELSY);

    // The designed height leaves the lowest flag less room than a title bar of today takes:
    // the window grows by those few pixels rather than cut the flag.
    const Flag& lowest = kFlags.back();
    // This is the client height down to the margin below the last flag, so the last entry of
    // kFlags must be the lowest. AdjustWindowRectEx adds the frame and moves top below zero: 0 to
    // 200 might become -30 to 208, an outer height of 238.
    RECT needed{0, 0, 0,
                pixelsFromTwips(lowest.top, dpiY) + pixelsFromTwips(kFlagButtonHeight, dpiY) +
                    pixelsFromTwips(kFlagsBottomMarginTwips, dpiY)};
    AdjustWindowRectEx(&needed, kStyle, FALSE, 0);
    const int width = pixelsFromTwips(kLanguageWindowWidth, dpiX);
    const int height =
        std::max(pixelsFromTwips(kLanguageWindowHeight, dpiY), static_cast<int>(needed.bottom - needed.top));
    const POINT at = centredOnScreen(width, height);

    window_ = CreateWindowExW(0, kClassName, L"Please Select Language", kStyle, at.x, at.y, width, height, owner,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window_ == nullptr) {
        return;
    }
    // window_ is already set here, so procedure() accepts the window from the first message it
    // receives.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&LanguageChooserControl::procedure));

    // The tip window is owned by window_ and is destroyed with it. If it cannot be made, the
    // buttons still work without tips.
    toolTips_ =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr, GetModuleHandleW(nullptr), nullptr);
    const int buttonWidth = pixelsFromTwips(kFlagButtonWidth, dpiX);
    const int buttonHeight = pixelsFromTwips(kFlagButtonHeight, dpiY);
    // One index ties together the flag, the language, the button id and the number given to
    // clicked(), so kFlags and kChoosableLanguages must keep the same order.
    for (std::size_t index = 0; index < buttons_.size(); ++index) {
        const Flag& flag = kFlags[index];
        // A bitmap button's text is not drawn, but it is the name a screen reader says: each
        // language's own, so that whoever cannot read the others' finds theirs.
        const std::wstring name = widen(Text(TextId::LanguageName, kChoosableLanguages[index].number));
        HWND button = CreateWindowExW(
            0, L"BUTTON", name.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_BITMAP,
            pixelsFromTwips(flag.left, dpiX), pixelsFromTwips(flag.top, dpiY), buttonWidth, buttonHeight, window_,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstButtonId + index)), GetModuleHandleW(nullptr), nullptr);
        flags_[index].reset(flagPicture(flag.code, buttonWidth - kPictureMargin, buttonHeight - kPictureMargin));
        // The button only borrows the bitmap; flags_ owns it and must hold it while the button
        // shows it.
        SendMessageW(button, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(flags_[index].get()));
        if (toolTips_ != nullptr) {
            std::wstring tip = widen(flag.toolTip);
            TOOLINFOW tool{};
            // The V2 size leaves out the last member, lpReserved, because common controls before
            // version 6 refuse the larger structure.
            tool.cbSize = TTTOOLINFOW_V2_SIZE;
            tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
            tool.hwnd = window_;
            tool.uId = reinterpret_cast<UINT_PTR>(button);
            tool.lpszText = tip.data();
            SendMessageW(toolTips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        }
        buttons_[index] = button;
    }
    setDialogWindow(window_);
}

void LanguageChooserControl::showModal()
{
    close();
    create(nullptr);
    // Returning before the owner is disabled keeps a failed creation from leaving the main window
    // locked.
    if (window_ == nullptr) {
        return;
    }
    // Modal for the program: the main window takes no input until the chooser is gone.
    const bool ownerWasEnabled = owner_ != nullptr && IsWindowEnabled(owner_);
    if (ownerWasEnabled) {
        EnableWindow(owner_, FALSE);
    }
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
    // The loop also ends on the quit message, with the window still open; the close() after it
    // covers that case.
    runModalLoop([this] { return window_ == nullptr; });
    close();
    if (ownerWasEnabled) {
        EnableWindow(owner_, TRUE);
    }
}

void LanguageChooserControl::showModeless()
{
    // A chooser that is already open is only shown again and brought forward.
    if (window_ == nullptr) {
        create(owner_);
        if (window_ == nullptr) {
            return;
        }
    }
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
}

void LanguageChooserControl::close()
{
    // DestroyWindow runs forget() through WM_DESTROY before it returns. The second call then finds
    // window_ null and merely clears empty fields, so close() may be repeated.
    if (window_ != nullptr) {
        DestroyWindow(window_);
    }
    forget();
}

void LanguageChooserControl::forget()
{
    if (window_ != nullptr) {
        // With the user data cleared, later messages of the dying window go to DefWindowProcW and
        // no longer reach this object.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        setDialogWindow(nullptr);
    }
    window_ = nullptr;
    toolTips_ = nullptr;
    buttons_.fill(nullptr);
    for (OwnedGdiObject<HBITMAP>& flag : flags_) {
        flag.reset();
    }
}

LRESULT CALLBACK LanguageChooserControl::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<LanguageChooserControl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr || self->window_ != window) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    return self->handle(window, message, wParam, lParam);
}

LRESULT LanguageChooserControl::handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND: {
        const int index = static_cast<int>(LOWORD(wParam)) - kFirstButtonId;
        if (HIWORD(wParam) == BN_CLICKED && index >= 0 && index < static_cast<int>(buttons_.size())) {
            clicked(index);
            return 0;
        }
        break;
    }
    case WM_DESTROY: forget(); return 0;
    default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace updater::win32
