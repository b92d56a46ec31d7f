/*
 * Carries out the form logic's window and menu calls on the Win32 main window. Most window calls
 * pass straight to that window object, while the caption goes to its HWND, converted between the
 * program's strings and Win32's wide text. Menu captions are kept nowhere but in the Win32 menu:
 * setting one appends the item's shortcut, and reading it back cuts the shortcut off again.
 */
#include "window_control.h"

#include "main_window.h"
#include "text.h"

namespace updater::win32 {
namespace {

// The item's command id and shortcut text; 0 for the menu title itself.
struct ItemPlace {
    UINT command;
    const wchar_t* shortcut;
};

ItemPlace place(ui::MenuItem item)
{
    switch (item) {
    case ui::MenuItem::Troubleshooting: return {kTroubleshootingCommand, L"Ctrl+T"};
    case ui::MenuItem::Language: return {kLanguageCommand, L"Ctrl+L"};
    case ui::MenuItem::Exit: return {kExitCommand, L"Ctrl+X"};
    case ui::MenuItem::Menu: break;
    }
    return {0, nullptr};
}

} // namespace

platform::WindowHandle WindowControl::handle() const
{
    return window_.handle();
}

void WindowControl::setCaption(const std::string& caption)
{
    SetWindowTextW(window_.hwnd(), widen(caption).c_str());
}

std::string WindowControl::caption() const
{
    // The reported length leaves out the terminating null, hence the extra one; the resize then
    // drops it. For "Setup" the buffer holds 6 and the copy returns 5.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window_.hwnd())) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window_.hwnd(), text.data(), static_cast<int>(text.size()))));
    return narrow(text);
}

void WindowControl::setState(ui::WindowState state)
{
    window_.setState(state);
}

ui::WindowState WindowControl::state() const
{
    return window_.state();
}

void WindowControl::setVisible(bool visible)
{
    window_.setVisible(visible);
}

bool WindowControl::visible() const
{
    return window_.visible();
}

void WindowControl::setFocus()
{
    window_.bringToFront();
}

void WindowControl::setSize(int widthTwips, int heightTwips)
{
    window_.setOuterSizeTwips(widthTwips, heightTwips);
}

void WindowControl::removeFromTaskList()
{
    window_.leaveTaskList();
}

double WindowControl::twipsPerPixelX() const
{
    return window_.twipsPerPixelX();
}

void WindowControl::unload()
{
    window_.unload();
}

void MenuControl::setCaption(ui::MenuItem item, const std::string& caption)
{
    const ItemPlace at = place(item);
    std::wstring text = widen(caption);
    if (at.command == 0) {
        // The menu title has no command id, so it is addressed by position, and MF_POPUP makes the
        // id argument the handle of the submenu it opens.
        ModifyMenuW(window_.menuBar(), 0, MF_BYPOSITION | MF_POPUP | MF_STRING,
                    reinterpret_cast<UINT_PTR>(window_.mnuMain()), text.c_str());
        // Windows does not repaint a changed menu bar by itself.
        DrawMenuBar(window_.hwnd());
        return;
    }
    text += L"\t";
    text += at.shortcut;
    // The id is passed twice, to find the item and to keep its id, so later lookups still work.
    ModifyMenuW(window_.mnuMain(), at.command, MF_BYCOMMAND | MF_STRING, at.command, text.c_str());
}

std::string MenuControl::caption(ui::MenuItem item) const
{
    const ItemPlace at = place(item);
    // Holds 255 characters and the null; a longer text, shortcut included, is cut short.
    wchar_t text[256] = {};
    if (at.command == 0) {
        GetMenuStringW(window_.menuBar(), 0, text, static_cast<int>(std::size(text)), MF_BYPOSITION);
    } else {
        GetMenuStringW(window_.mnuMain(), at.command, text, static_cast<int>(std::size(text)), MF_BYCOMMAND);
    }
    std::wstring caption = text;
    // "Exit\tCtrl+X" gives "Exit"; without a tab, find returns npos and the whole text stays.
    return narrow(caption.substr(0, caption.find(L'\t')));
}

void MenuControl::popup()
{
    POINT at{};
    GetCursorPos(&at);
    // A pop-up for a tray icon closes when the user clicks elsewhere only if its window is in
    // front, and needs one more message after it to close cleanly.
    SetForegroundWindow(window_.hwnd());
    TrackPopupMenu(window_.mnuMain(), TPM_RIGHTBUTTON, at.x, at.y, 0, window_.hwnd(), nullptr);
    PostMessageW(window_.hwnd(), WM_NULL, 0, 0);
}

} // namespace updater::win32
