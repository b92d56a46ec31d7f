// The boxes over QMessageBox.

#include "traced_message_boxes.h"

#include "text.h"

#include <QMessageBox>
#include <QTimer>

namespace updater {

using qtui::toQString;
using qtui::withLineBreaks;

// Returns only once the box is closed; exec() runs an event loop of its own, so timers and other
// events go on meanwhile.
void ShowMessageBox(const std::string& title, const std::string& text, MessageIcon icon,
                    std::optional<std::uint32_t> closeAfterMs)
{
    QMessageBox box;
    box.setWindowTitle(toQString(title));
    box.setTextFormat(Qt::PlainText);
    box.setText(withLineBreaks(text));
    box.setStandardButtons(QMessageBox::Ok);
    switch (icon) {
    case MessageIcon::Critical: box.setIcon(QMessageBox::Critical); break;
    case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MessageIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    }
    if (closeAfterMs) {
        // With the box as context, the pending call is dropped if the user answers first and the
        // box is destroyed.
        QTimer::singleShot(static_cast<int>(*closeAfterMs), &box, [&box] { box.done(QMessageBox::Ok); });
    }
    box.exec();
}

} // namespace updater
