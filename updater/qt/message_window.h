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

    QDialog& dialog() { return *dialog_; }
    QPlainTextEdit& textArea() { return *text_; }
    QPushButton& closeButton() { return *button_; }

private:
    std::unique_ptr<QDialog> dialog_;
    QPlainTextEdit* text_;
    QPushButton* button_;
    std::function<void()> closed_;
};

} // namespace updater::qtui
