#pragma once

// ui::LanguageChooser: opens the chooser window afresh each time, modal with no owner at the
// first start, modeless and owned by the main window from the menu.

#include "controls.h"
#include "language_window.h"

#include <QPointer>

#include <functional>

namespace updater::qtui {

class LanguageChooserControl final : public ui::LanguageChooser {
public:
    explicit LanguageChooserControl(QWidget& owner) : owner_(owner) {}
    ~LanguageChooserControl() override;
    LanguageChooserControl(const LanguageChooserControl&) = delete;
    LanguageChooserControl& operator=(const LanguageChooserControl&) = delete;

    void setClickHandler(std::function<void(int index)> handler) override { handler_ = std::move(handler); }
    void showModal() override;
    void showModeless() override;
    void close() override;
    bool loaded() const override { return open_; }

    // The open window, if any.
    LanguageWindow* window() const { return open_ ? window_.data() : nullptr; }

private:
    LanguageWindow& create(QWidget* owner);

    QWidget& owner_;
    std::function<void(int index)> handler_;
    QPointer<LanguageWindow> window_;
    bool open_ = false;
};

} // namespace updater::qtui
