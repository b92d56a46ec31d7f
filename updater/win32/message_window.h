#pragma once

// ui::MessageWindow: a top-level window with no owner, so that it stays where the main window
// hides, the text in a read-only multi-line EDIT that scrolls, and a Close button. Made afresh
// each time it opens.

#include "controls.h"
#include "owned_handles.h"

#include <windows.h>

#include <functional>
#include <string>

namespace updater::win32 {

class MessageWindowControl final : public ui::MessageWindow {
public:
    MessageWindowControl() = default;
    ~MessageWindowControl() override;
    MessageWindowControl(const MessageWindowControl&) = delete;
    MessageWindowControl& operator=(const MessageWindowControl&) = delete;

    void show(const std::string& title, const std::string& text) override;
    void close() override;
    bool visible() const override { return window_ != nullptr && IsWindowVisible(window_) != FALSE; }
    void setClosedHandler(std::function<void()> handler) override { closed_ = std::move(handler); }

    // The open window, its text and its button; null while closed.
    HWND window() const { return window_; }
    HWND textArea() const { return text_; }
    HWND closeButton() const { return button_; }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void create();
    void layOut();
    void forget();

    HWND window_ = nullptr;
    HWND text_ = nullptr;
    HWND button_ = nullptr;
    OwnedGdiObject<HFONT> font_;
    std::function<void()> closed_;
};

} // namespace updater::win32
