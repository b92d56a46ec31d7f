#pragma once

// Owners for the Windows objects the front makes and must give back, and the one way its
// windows register their class.

#include <windows.h>

#include <memory>
#include <type_traits>

namespace updater::win32 {

struct DeleteGdiObject {
    void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
struct DestroyIconHandle {
    void operator()(HICON icon) const { DestroyIcon(icon); }
};
struct DestroyAccelerators {
    void operator()(HACCEL table) const { DestroyAcceleratorTable(table); }
};
struct DestroyWindowHandle {
    void operator()(HWND window) const { DestroyWindow(window); }
};

template <class Handle>
using OwnedGdiObject = std::unique_ptr<std::remove_pointer_t<Handle>, DeleteGdiObject>;
using OwnedIcon = std::unique_ptr<std::remove_pointer_t<HICON>, DestroyIconHandle>;
using OwnedAccelerators = std::unique_ptr<std::remove_pointer_t<HACCEL>, DestroyAccelerators>;
using OwnedWindow = std::unique_ptr<std::remove_pointer_t<HWND>, DestroyWindowHandle>;

// Registers, once for the process, a class of the program's windows: black, the arrow, the
// waiting icon (small too where smallIcon) and the common controls they use. Each window then
// puts its own procedure in place once it knows its object.
void registerWindowClass(const wchar_t* name, bool smallIcon);

} // namespace updater::win32
