// The main window's life: its first show runs Load, its close box asks QueryUnload, the
// program's unload ends it, and its resizes, state changes and mouse moves reach the form.

#include "main_window.h"

#include "pictures.h"
#include "twips.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QThread>

#include <utility>

namespace updater::qtui {
namespace {

// The mouse buttons and modifier keys as the form's mouse events count them.
std::int16_t buttonMask(Qt::MouseButtons buttons)
{
    return static_cast<std::int16_t>((buttons & Qt::LeftButton ? 1 : 0) | (buttons & Qt::RightButton ? 2 : 0) |
                                     (buttons & Qt::MiddleButton ? 4 : 0));
}

std::int16_t shiftMask(Qt::KeyboardModifiers keys)
{
    return static_cast<std::int16_t>((keys & Qt::ShiftModifier ? 1 : 0) | (keys & Qt::ControlModifier ? 2 : 0) |
                                     (keys & Qt::AltModifier ? 4 : 0));
}

} // namespace

MainWindow::MainWindow()
{
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(QStringLiteral("Halvoran Updater"));
    setWindowIcon(icon(Picture::WaitingIcon));
    buildMenu();
    buildControls();
    // The program, not the toolkit, decides when it ends: a session that quits, or a signal,
    // still unloads the form through QueryUnload and Unload.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { endSession(); });
}

MainWindow::~MainWindow() = default;

double MainWindow::twipsPerPixelX() const
{
    return kTwipsPerInch / logicalDpiX();
}

void MainWindow::setVisible(bool visible)
{
    if (!visible) {
        QMainWindow::setVisible(false);
        return;
    }
    const bool first = lifecycle_.loadOnFirstShow();
    if (first && lifecycle_.unloaded()) {
        return;
    }
    showNow();
    if (first) {
        routeResize();
    }
}

// Qt hands the window its pending resize while it shows it; a Resize that hid the window in
// there would leave Qt's idea of the window torn (shown and hidden at once), so it waits
// until the show is done.
void MainWindow::showNow()
{
    showing_ = true;
    QMainWindow::setVisible(true);
    showing_ = false;
    if (std::exchange(resizeHeldBack_, false)) {
        routeResize();
    }
}

// The toolkit's part of the end, the form already unloaded.
void MainWindow::end()
{
    platformWindow_.destroy();
    QMainWindow::setVisible(false);
    // exit, not quit: quit first asks every window to close, and this one only hides. With no
    // loop running there is nothing to end, and an exit would stop the next loop before it ran.
    if (QThread::currentThread()->loopLevel() > 0) {
        QCoreApplication::exit(0);
    }
}

// Qt's tool windows are the ones a task bar leaves out; changing the kind hides the window.
void MainWindow::leaveTaskList()
{
    if (windowFlags().testFlag(Qt::Tool)) {
        return;
    }
    const bool shown = isVisible();
    setWindowFlag(Qt::Tool, true);
    if (shown) {
        showNow();
    }
}

void MainWindow::deliverMouseMove(std::int16_t button, std::int16_t shift, float xTwips, float yTwips)
{
    if (FormEvents* events = lifecycle_.routed()) {
        events->mouseMove(button, shift, xTwips, yTwips);
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (lifecycle_.close() == FormLifecycle::Close::Cancelled) {
        event->ignore();
    } else {
        event->accept();
    }
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        routeResize();
    }
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    routeResize();
}

void MainWindow::routeResize()
{
    if (!lifecycle_.resizeRoutes()) {
        return;
    }
    if (showing_) {
        resizeHeldBack_ = true;
        return;
    }
    lifecycle_.resize();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == client_ && event->type() == QEvent::MouseMove) {
        const auto* move = static_cast<QMouseEvent*>(event);
        const double twipsPerPixelY = kTwipsPerInch / logicalDpiY();
        deliverMouseMove(buttonMask(move->buttons()), shiftMask(move->modifiers()),
                         static_cast<float>(move->position().x() * twipsPerPixelX()),
                         static_cast<float>(move->position().y() * twipsPerPixelY));
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace updater::qtui
