#pragma once

// The label, progress bar and list of the main window, each over its Qt widget once the window
// has made it, and keeping what the form set until then.

#include "controls.h"
#include "main_window.h"

#include <string>
#include <vector>

namespace updater::qtui {

class LabelControl final : public ui::Label {
public:
    explicit LabelControl(ControlSlot<QLabel>& label);
    ~LabelControl() override { label_.whenMade({}); }
    LabelControl(const LabelControl&) = delete;
    LabelControl& operator=(const LabelControl&) = delete;
    void setText(const std::string& text) override;
    std::string text() const override { return text_; }
    void setAccessibleName(const std::string& name) override;

private:
    void showText(QLabel& label) const;

    ControlSlot<QLabel>& label_;
    // The text as the form set it, CR LF and all, so that reading it back gives the same.
    std::string text_;
    std::string name_;
};

class ProgressControl final : public ui::ProgressBar {
public:
    explicit ProgressControl(ControlSlot<QProgressBar>& bar);
    ~ProgressControl() override { bar_.whenMade({}); }
    ProgressControl(const ProgressControl&) = delete;
    ProgressControl& operator=(const ProgressControl&) = delete;
    void setValue(float value) override;
    float value() const override { return value_; }
    void setBarColour(ui::Colour colour) override;
    void setBackgroundColour(ui::Colour colour) override;
    void setAccessibleName(const std::string& name) override;

private:
    void applyColours(QProgressBar& bar) const;

    ControlSlot<QProgressBar>& bar_;
    float value_ = 0;
    std::string name_;
    // Unset until the form colours the bar: until then the style draws it its own way.
    bool coloured_ = false;
    ui::Colour barColour_{1, 176, 75};
    ui::Colour backgroundColour_{255, 255, 255};
};

class ListControl final : public ui::ListBox {
public:
    explicit ListControl(ControlSlot<QListWidget>& list);
    ~ListControl() override { list_.whenMade({}); }
    ListControl(const ListControl&) = delete;
    ListControl& operator=(const ListControl&) = delete;
    void addItem(const std::string& text) override;
    int count() const override;
    std::string item(int index) const override;
    void clear() override;

private:
    ControlSlot<QListWidget>& list_;
    std::vector<std::string> items_;
};

} // namespace updater::qtui
