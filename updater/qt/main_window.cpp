// The main window's life: its first show runs Load, its close box asks QueryUnload, the
// program's unload ends it, and its resizes, state changes and mouse moves reach the form.

#include "main_window.h"

#include "form_layout.h"
#include "pictures.h"
#include "text.h"
#include "twips.h"

#include "platform/memory.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QMenu>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmapCache>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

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
    setOuterSizeTwips(layout::kMainDesignedWidth, layout::kMainDesignedHeight);
    centreOnScreen(*this);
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
        // Once the hide is over: Qt may still be inside a show or a change of the window's kind.
        if (!std::exchange(releasePending_, true)) {
            QTimer::singleShot(0, this, [this] { releaseWhileHidden(); });
        }
        return;
    }
    const bool first = lifecycle_.loadOnFirstShow();
    if (first) {
        if (lifecycle_.unloaded()) {
            return;
        }
        // Load put the window in the notification area: shown minimised it would only flash
        // before Resize hides it, and the one paint would keep the drawing code resident.
        if (state() == ui::WindowState::Minimised && hasNotificationArea()) {
            routeResize();
            return;
        }
    }
    makeControls();
    loadPictures();
    showNow();
    if (first) {
        routeResize();
    }
}

// Qt hands the window its pending resize while it shows it; a Resize that hid the window in
// there would leave Qt's idea of the window torn (shown and hidden at once). The first show
// routes one Resize once the show is done; a later show's own resize is not the form's, which
// sets the state it wants next (a double-click shows the window, then makes it normal).
void MainWindow::showNow()
{
    showing_ = true;
    QMainWindow::setVisible(true);
    showing_ = false;
}

// The program waits hidden for hours: what only a shown window needs goes until it shows again.
// Destroying the native window is what frees its backing store (the window's pixels); the
// decoded pictures go with their labels and Qt's picture cache. The heap's freed pages go back too.
void MainWindow::releaseWhileHidden()
{
    releasePending_ = false;
    if (isVisible()) {
        return;
    }
    if (testAttribute(Qt::WA_WState_Created)) {
        destroy();
    }
    if (picturesLoaded_) {
        for (QLabel* label : {image1_, image2_, image3_}) {
            label->clear();
        }
        picturesLoaded_ = false;
    }
    QPixmapCache::clear();
    platform::trimHeap();
}

void MainWindow::loadPictures()
{
    if (client_ == nullptr || std::exchange(picturesLoaded_, true)) {
        return;
    }
    image1_->setPixmap(pixmap(Picture::Banner));
    image3_->setPixmap(pixmap(Picture::BusyIcon));
    image2_->setPixmap(pixmap(Picture::WaitingIcon));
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

void MainWindow::setCaption(const std::string& caption)
{
    setWindowTitle(toQString(caption));
}

std::string MainWindow::caption() const
{
    return toUtf8(windowTitle());
}

void MainWindow::setState(ui::WindowState state)
{
    const Qt::WindowStates now = windowState();
    setWindowState(state == ui::WindowState::Minimised ? now | Qt::WindowMinimized : now & ~Qt::WindowMinimized);
}

ui::WindowState MainWindow::state() const
{
    return windowState().testFlag(Qt::WindowMinimized) ? ui::WindowState::Minimised : ui::WindowState::Normal;
}

void MainWindow::bringToFront()
{
    raise();
    activateWindow();
}

void MainWindow::setOuterSizeTwips(int widthTwips, int heightTwips)
{
    qtui::setOuterSizeTwips(*this, widthTwips, heightTwips);
}

bool MainWindow::hasNotificationArea() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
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

QAction& MainWindow::menuAction(ui::MenuItem item) const
{
    switch (item) {
    case ui::MenuItem::Troubleshooting: return *troubleshooting_;
    case ui::MenuItem::ShowLog: return *showLog_;
    case ui::MenuItem::Language: return *language_;
    case ui::MenuItem::Exit: return *exit_;
    case ui::MenuItem::Menu: break;
    }
    return *mnuMain_->menuAction();
}

void MainWindow::setMenuCaption(ui::MenuItem item, const std::string& caption)
{
    menuAction(item).setText(toQString(caption));
}

std::string MainWindow::menuCaption(ui::MenuItem item) const
{
    return toUtf8(menuAction(item).text());
}

void MainWindow::popupMenu()
{
    mnuMain_->popup(QCursor::pos());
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
