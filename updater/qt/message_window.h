#pragma once

// ui::MessageWindow over a QDialog with no parent, so that it stays where the main window hides:
// the text in a read-only QPlainTextEdit that scrolls, and a Close button.

#include "controls.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class QPlainTextEdit;
class QPushButton;

namespace updater::qtui {

class MessageWindowControl final : public ui::MessageWindow {
public:
    MessageWindowControl();
    ~MessageWindowControl() override;
    MessageWindowControl(const MessageWindowControl&) = delete;
    MessageWindowControl& operator=(const MessageWindowControl&) = delete;

    void show(const std::string& title, const std::string& text) override;
    void close() override;
    bool visible() const override;
    void setClosedHandler(std::function<void()> handler) override;

    QDialog& dialog() { return built(); }
    QPlainTextEdit& textArea() { return (built(), *text_); }
    QPushButton& closeButton() { return (built(), *button_); }

private:
    // Built at the first use: a program that only waits never shows a server's message, and the
    // dialog and its text area are memory held all day for nothing.
    QDialog& built();

    std::unique_ptr<QDialog> dialog_;
    QPlainTextEdit* text_ = nullptr;
    QPushButton* button_ = nullptr;
    std::function<void()> closed_;
};

} // namespace updater::qtui
