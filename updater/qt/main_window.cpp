#include "main_window.h"

#include "frmMain.h"
#include "pictures.h"
#include "twips.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProgressBar>

#include <utility>

namespace updater::qtui {
namespace {

// The form as designed, in twips of the client area.
struct Placement {
    int left, top, width, height;
};
constexpr Placement kImage1{157, 120, 5400, 1725};
constexpr Placement kLblStatus{157, 1920, 5400, 1215};
constexpr Placement kPrgb1{157, 3240, 5400, 255};
constexpr Placement kLine1{240, 3840, 5520 - 240, 0}; // a line: one pixel thick
constexpr Placement kLogList{2880, 3960, 2430, 1620};
constexpr Placement kLblDots{240, 4080, 1215, 255};
constexpr Placement kImage3{2280, 3960, 480, 480};
constexpr Placement kImage2{1680, 3960, 480, 480};
constexpr int kDesignedWidth = 5715;
constexpr int kDesignedHeight = 5940;

void place(QWidget& widget, const Placement& at)
{
    QRect rect = rectFromTwips(*widget.parentWidget(), at.left, at.top, at.width, at.height);
    if (at.height == 0) {
        rect.setHeight(1);
    }
    widget.setGeometry(rect);
}

void paint(QWidget& widget, const QColor& background, const QColor& text = Qt::white)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

// Tahoma as designed; desktops without it get the nearest sans serif face.
QFont tahomaBold(double points)
{
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

QLabel* picture(QWidget& parent, Picture which, const Placement& at, bool visible)
{
    auto* label = new QLabel(&parent);
    label->setPixmap(pixmap(which));
    label->setScaledContents(true);
    place(*label, at);
    label->setVisible(visible);
    return label;
}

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
    setOuterSizeTwips(*this, kDesignedWidth, kDesignedHeight);
    centreOnScreen(*this);
    // The program, not the toolkit, decides when it ends: a session that quits, or a signal,
    // still unloads the form through QueryUnload and Unload.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { unloadByProgram(false); });
}

MainWindow::~MainWindow() = default;

void MainWindow::buildMenu()
{
    mnuMain_ = menuBar()->addMenu(QStringLiteral("&Menu"));
    troubleshooting_ = mnuMain_->addAction(QStringLiteral("&Troubleshooting (Web)"));
    troubleshooting_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    language_ = mnuMain_->addAction(QStringLiteral("&Language"));
    language_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    exit_ = mnuMain_->addAction(QStringLiteral("E&xit"));
    exit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    connect(troubleshooting_, &QAction::triggered, this, [this] {
        if (routing()) {
            events_->troubleshootingClicked();
        }
    });
    connect(language_, &QAction::triggered, this, [this] {
        if (routing()) {
            events_->languageClicked();
        }
    });
    connect(exit_, &QAction::triggered, this, [this] {
        if (routing()) {
            events_->exitClicked();
        }
    });
}

void MainWindow::buildControls()
{
    client_ = new QWidget(this);
    paint(*client_, Qt::black);
    client_->setMouseTracking(true);
    client_->installEventFilter(this);
    setCentralWidget(client_);

    image1_ = picture(*client_, Picture::Banner, kImage1, true);

    lblStatus_ = new QLabel(client_);
    place(*lblStatus_, kLblStatus);
    paint(*lblStatus_, Qt::black);
    lblStatus_->setFont(tahomaBold(12));
    lblStatus_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lblStatus_->setWordWrap(true);
    lblStatus_->setTextFormat(Qt::PlainText);

    prgb1_ = new QProgressBar(client_);
    place(*prgb1_, kPrgb1);

    line1_ = new QWidget(client_);
    place(*line1_, kLine1);
    paint(*line1_, Qt::white);

    logList_ = new QListWidget(client_);
    place(*logList_, kLogList);

    lblDots_ = new QLabel(client_);
    place(*lblDots_, kLblDots);
    paint(*lblDots_, QColor(0x40, 0x40, 0x40));
    lblDots_->setFont(tahomaBold(9.75));
    lblDots_->setTextFormat(Qt::PlainText);

    image3_ = picture(*client_, Picture::BusyIcon, kImage3, false);
    image2_ = picture(*client_, Picture::WaitingIcon, kImage2, false);
}

double MainWindow::twipsPerPixelX() const
{
    return kTwipsPerInch / logicalDpiX();
}

void MainWindow::setVisible(bool visible)
{
    if (!visible || loaded_) {
        QMainWindow::setVisible(visible);
        return;
    }
    loaded_ = true;
    if (events_ != nullptr) {
        events_->load();
    }
    if (unloaded_) {
        return;
    }
    QMainWindow::setVisible(true);
    routeResize();
}

void MainWindow::unload()
{
    unloadByProgram(true);
}

// As an unload by code always did: QueryUnload, which may still cancel it, then Unload.
void MainWindow::unloadByProgram(bool mayCancel)
{
    if (unloaded_ || unloading_) {
        return;
    }
    if (routing()) {
        std::int16_t cancel = 0;
        unloading_ = true;
        events_->queryUnload(cancel, vbFormCode);
        unloading_ = false;
        if (cancel != 0 && mayCancel) {
            return;
        }
        events_->unload();
    }
    end();
}

void MainWindow::end()
{
    unloaded_ = true;
    platformWindow_.destroy();
    QMainWindow::setVisible(false);
    // exit, not quit: quit first asks every window to close, and this one only hides.
    QCoreApplication::exit(0);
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
        QMainWindow::setVisible(true);
    }
}

void MainWindow::deliverMouseMove(std::int16_t button, std::int16_t shift, float xTwips, float yTwips)
{
    if (routing()) {
        events_->mouseMove(button, shift, xTwips, yTwips);
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!routing()) {
        event->accept();
        return;
    }
    std::int16_t cancel = 0;
    events_->queryUnload(cancel, vbFormControlMenu);
    if (cancel != 0) {
        event->ignore();
        return;
    }
    events_->unload();
    event->accept();
    end();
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

// Resize sets the size itself; the resize that causes must not raise Resize inside Resize.
void MainWindow::routeResize()
{
    if (!routing() || resizing_) {
        return;
    }
    resizing_ = true;
    events_->resize();
    resizing_ = false;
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
