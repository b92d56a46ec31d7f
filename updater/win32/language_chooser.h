#pragma once

// ui::LanguageChooser: the chooser window FrmLanguage, a flag button for each choosable
// language on black, nothing else. Opened afresh each time: modal with no owner at the first
// start, modeless and owned by the main window from the menu.

#include "controls.h"
#include "form_language_chooser.h"
#include "form_layout.h"
#include "owned_handles.h"

#include <windows.h>

#include <array>

namespace updater::win32 {

class LanguageChooserControl final : public FormLanguageChooser {
public:
    // owner: the main window, which owns the modeless chooser and waits while the modal one is open.
    explicit LanguageChooserControl(HWND owner) : owner_(owner) {}
    ~LanguageChooserControl() override;

    void showModal() override;
    void showModeless() override;
    void close() override;
    bool loaded() const override { return window_ != nullptr; }

    // The open window and its buttons cmdLanguage(0 to 2); null while closed.
    HWND window() const { return window_; }
    HWND cmdLanguage(int index) const { return buttons_.at(static_cast<std::size_t>(index)); }
    HWND toolTips() const { return toolTips_; }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void create(HWND owner);
    void forget();

    HWND owner_;
    HWND window_ = nullptr;
    HWND toolTips_ = nullptr;
    std::array<HWND, layout::kFlags.size()> buttons_{};
    std::array<OwnedGdiObject<HBITMAP>, layout::kFlags.size()> flags_;
};

} // namespace updater::win32
