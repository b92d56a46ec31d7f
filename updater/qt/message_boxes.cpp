#include "message_boxes.h"

#include "text.h"
#include "time_scale.h"

#include <QMessageBox>
#include <QTimer>

namespace updater::qtui {

void MessageBoxesControl::show(const std::string& title, const std::string& text, MessageIcon icon)
{
    if (trace_) {
        trace_("box: " + onOneLine(title) + ": " + onOneLine(text));
    }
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
    if (const auto timeout = messageTimeoutMs()) {
        const auto scaled = ScaledMilliseconds(static_cast<std::uint32_t>(*timeout));
        QTimer::singleShot(static_cast<int>(scaled), &box, [&box] { box.done(QMessageBox::Ok); });
    }
    box.exec();
}

} // namespace updater::qtui
