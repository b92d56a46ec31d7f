#pragma once

// ui::LanguageChooser: opens the chooser window afresh each time, modal with no owner at the
// first start, modeless and owned by the main window from the menu.

#include "form_language_chooser.h"
#include "language_window.h"

#include <QPointer>

namespace updater::qtui {

class LanguageChooserControl final : public FormLanguageChooser {
public:
    explicit LanguageChooserControl(QWidget& owner) : owner_(owner) {}
    ~LanguageChooserControl() override;

    void showModal() override;
    void showModeless() override;
    void close() override;
    bool loaded() const override { return open_; }

    // The open window, if any.
    LanguageWindow* window() const { return open_ ? window_.data() : nullptr; }

private:
    LanguageWindow& create(QWidget* owner);

    QWidget& owner_;
    QPointer<LanguageWindow> window_;
    bool open_ = false;
};

} // namespace updater::qtui
