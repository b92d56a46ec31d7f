#include "message_window.h"

#include "text.h"
#include "text_catalogue.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace updater::qtui {

namespace {

// Room for a sentence of a server's message on one line, and for a good part of it at once.
constexpr int kColumns = 72;
constexpr int kRows = 20;

} // namespace

MessageWindowControl::MessageWindowControl() = default;

QDialog& MessageWindowControl::built()
{
    if (dialog_ != nullptr) {
        return *dialog_;
    }
    dialog_ = std::make_unique<QDialog>();
    text_ = new QPlainTextEdit(dialog_.get());
    button_ = new QPushButton(dialog_.get());
    dialog_->setModal(false);
    text_->setReadOnly(true);
    // A server's line wraps where the window ends rather than hiding past its right edge.
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    const QFontMetrics metrics(text_->font());
    text_->setMinimumSize(metrics.averageCharWidth() * kColumns, metrics.lineSpacing() * kRows);
    auto* buttons = new QDialogButtonBox(dialog_.get());
    buttons->addButton(button_, QDialogButtonBox::RejectRole);
    button_->setDefault(true);
    auto* layout = new QVBoxLayout(dialog_.get());
    layout->addWidget(text_);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog_.get(), &QDialog::reject);
    // The close box, Escape, the button and close() all end here.
    QObject::connect(dialog_.get(), &QDialog::finished, dialog_.get(), [this] {
        if (closed_) {
            closed_();
        }
    });
    return *dialog_;
}

MessageWindowControl::~MessageWindowControl()
{
    closed_ = nullptr;
}

void MessageWindowControl::show(const std::string& title, const std::string& text)
{
    built();
    dialog_->setWindowTitle(toQString(title));
    button_->setText(toQString(Text(TextId::MessageWindowClose)));
    text_->setPlainText(withLineBreaks(text));
    text_->moveCursor(QTextCursor::Start);
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
}

void MessageWindowControl::close()
{
    if (dialog_ != nullptr && dialog_->isVisible()) {
        dialog_->reject();
    }
}

bool MessageWindowControl::visible() const
{
    return dialog_ != nullptr && dialog_->isVisible();
}

void MessageWindowControl::setClosedHandler(std::function<void()> handler)
{
    closed_ = std::move(handler);
}

} // namespace updater::qtui
