#pragma once

// The label, progress bar and list of the main window, each over its Qt widget.

#include "controls.h"

#include <string>

class QLabel;
class QListWidget;
class QProgressBar;

namespace updater::qtui {

class LabelControl final : public ui::Label {
public:
    explicit LabelControl(QLabel& label) : label_(label) {}
    void setText(const std::string& text) override;
    std::string text() const override { return text_; }
    void setAccessibleName(const std::string& name) override;

private:
    QLabel& label_;
    // The text as the form set it, CR LF and all, so that reading it back gives the same.
    std::string text_;
};

class ProgressControl final : public ui::ProgressBar {
public:
    explicit ProgressControl(QProgressBar& bar);
    void setValue(float value) override;
    float value() const override { return value_; }
    void setBarColour(ui::Colour colour) override;
    void setBackgroundColour(ui::Colour colour) override;
    void setAccessibleName(const std::string& name) override;

private:
    void applyColours();

    QProgressBar& bar_;
    float value_ = 0;
    // Unset until the form colours the bar: until then the style draws it its own way.
    bool coloured_ = false;
    ui::Colour barColour_{1, 176, 75};
    ui::Colour backgroundColour_{255, 255, 255};
};

class ListControl final : public ui::ListBox {
public:
    explicit ListControl(QListWidget& list) : list_(list) {}
    void addItem(const std::string& text) override;
    int count() const override;
    std::string item(int index) const override;
    void clear() override;

private:
    QListWidget& list_;
};

} // namespace updater::qtui
