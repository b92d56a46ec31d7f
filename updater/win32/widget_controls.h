#pragma once

// The label, progress bar and list of the main window, each over its Win32 control.

#include "controls.h"

#include <windows.h>

#include <string>

namespace updater::win32 {

class LabelControl final : public ui::Label {
public:
    explicit LabelControl(HWND label) : label_(label) {}
    void setText(const std::string& text) override;
    std::string text() const override { return text_; }
    // A static's text is its name: a screen reader reads the status itself.
    void setAccessibleName(const std::string&) override {}

private:
    HWND label_;
    // The text as the form set it, so that reading it back gives the same.
    std::string text_;
};

// The progress bar's colour messages, as the common controls number them.
constexpr UINT kSetBarColour = 1033;          // PBM_SETBARCOLOR
constexpr UINT kSetBackgroundColour = 0x2001; // PBM_SETBKCOLOR (CCM_SETBKCOLOR)

// The hidden static that names the progress bar.
constexpr int kProgressNameId = 300;

class ProgressControl final : public ui::ProgressBar {
public:
    explicit ProgressControl(HWND bar);
    void setValue(float value) override;
    float value() const override { return value_; }
    void setBarColour(ui::Colour colour) override;
    void setBackgroundColour(ui::Colour colour) override;
    // The text of the hidden static just before the bar, which a screen reader takes as its name.
    void setAccessibleName(const std::string& name) override;

private:
    HWND bar_;
    float value_ = 0;
};

class ListControl final : public ui::ListBox {
public:
    explicit ListControl(HWND list) : list_(list) {}
    void addItem(const std::string& text) override;
    int count() const override;
    std::string item(int index) const override;
    void clear() override;

private:
    HWND list_;
};

} // namespace updater::win32
