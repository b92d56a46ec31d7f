#include "language_chooser.h"

#include "language_window.h"

namespace updater::qtui {

LanguageChooserControl::~LanguageChooserControl()
{
    delete window_.data();
}

// A closed window may still be on the stack (its own click closed it), so it is let go later.
LanguageWindow& LanguageChooserControl::create(QWidget* owner)
{
    if (window_) {
        window_->deleteLater();
    }
    auto* window = new LanguageWindow(owner, [this](int index) { clicked(index); });
    QObject::connect(window, &QDialog::finished, window, [this, window] {
        if (window_ == window) {
            open_ = false;
        }
    });
    window_ = window;
    open_ = true;
    return *window;
}

void LanguageChooserControl::showModal()
{
    LanguageWindow& window = create(nullptr);
    window.setWindowModality(Qt::ApplicationModal);
    window.exec();
    // Its own click has returned by now, and nothing owns it but this.
    if (window_ == &window) {
        delete window_.data();
        open_ = false;
    }
}

void LanguageChooserControl::showModeless()
{
    if (open_ && window_) {
        window_->show();
        window_->raise();
        window_->activateWindow();
        return;
    }
    create(&owner_).show();
}

void LanguageChooserControl::close()
{
    if (open_ && window_) {
        window_->close();
    }
    open_ = false;
}

} // namespace updater::qtui
