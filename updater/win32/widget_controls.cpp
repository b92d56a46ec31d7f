/*
 * Puts the forms' label, progress bar and list calls into messages to the underlying Windows
 * controls. Texts are widened on the way in and narrowed on the way out. The label's text and the
 * bar's value are also kept in the object, while the list's items are read back from the control
 * itself.
 */
#include "widget_controls.h"

#include "text.h"

#include <commctrl.h>

#include <algorithm>
#include <cmath>

namespace updater::win32 {

void LabelControl::setText(const std::string& text)
{
    text_ = text;
    // A static control breaks lines at CR LF itself.
    SetWindowTextW(label_, widen(text).c_str());
}

ProgressControl::ProgressControl(HWND bar) : bar_(bar)
{
    SendMessageW(bar_, PBM_SETRANGE32, 0, 100);
}

void ProgressControl::setValue(float value)
{
    // Kept as given, while the bar gets a whole number from 0 to 100: 140 is stored as 140 but
    // shown as 100, and 37.5 is shown as 38.
    value_ = value;
    SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(std::lround(std::clamp(value, 0.0f, 100.0f))), 0);
}

void ProgressControl::setBarColour(ui::Colour colour)
{
    SendMessageW(bar_, kSetBarColour, 0, static_cast<LPARAM>(RGB(colour.red, colour.green, colour.blue)));
}

void ProgressControl::setBackgroundColour(ui::Colour colour)
{
    SendMessageW(bar_, kSetBackgroundColour, 0, static_cast<LPARAM>(RGB(colour.red, colour.green, colour.blue)));
}

void ProgressControl::setAccessibleName(const std::string& name)
{
    // The name belongs to the window just before the bar in the z-order; the id check keeps any
    // other neighbour's text from being overwritten.
    HWND label = GetWindow(bar_, GW_HWNDPREV);
    if (label != nullptr && GetDlgCtrlID(label) == kProgressNameId) {
        SetWindowTextW(label, widen(name).c_str());
    }
}

void ListControl::addItem(const std::string& text)
{
    SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(widen(text).c_str()));
}

int ListControl::count() const
{
    return static_cast<int>(SendMessageW(list_, LB_GETCOUNT, 0, 0));
}

std::string ListControl::item(int index) const
{
    // count() is -1 when the control reports an error, and then no index passes.
    if (index < 0 || index >= count()) {
        return {};
    }
    const LRESULT length = SendMessageW(list_, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length == LB_ERR) {
        return {};
    }
    // LB_GETTEXT also writes a terminating zero, hence one unit more than the length; the resize
    // below takes it off again.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT copied =
        SendMessageW(list_, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(copied == LB_ERR ? 0 : static_cast<std::size_t>(copied));
    return narrow(text);
}

void ListControl::clear()
{
    SendMessageW(list_, LB_RESETCONTENT, 0, 0);
}

} // namespace updater::win32
