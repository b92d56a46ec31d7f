// The main window's controls and menu as the form was designed.

#include "main_window.h"

#include "form_layout.h"
#include "twips.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>

namespace updater::qtui {
namespace {

using namespace layout;

// Converts against the parent, so the widget must already have one. A designed height of 0 becomes
// 1 pixel; otherwise nothing would show.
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
    // Without this a child widget leaves its background to the parent, and the Window colour set
    // above would not show.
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

// The label starts empty; loadPictures() gives it a pixmap, which is scaled to the placed size. A
// label hidden here stays hidden when the window shows, until it is shown itself.
QLabel* picture(QWidget& parent, const Placement& at, bool visible)
{
    auto* label = new QLabel(&parent);
    label->setScaledContents(true);
    place(*label, at);
    label->setVisible(visible);
    return label;
}

} // namespace

// Each handler asks the lifecycle for the form's events at the click, since the constructor builds
// the menu before setEvents() can be called. A null answer drops the click.
void MainWindow::buildMenu()
{
    mnuMain_ = menuBar()->addMenu(QStringLiteral("&Menu"));
    troubleshooting_ = mnuMain_->addAction(QStringLiteral("&Troubleshooting (Web)"));
    troubleshooting_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    showLog_ = mnuMain_->addAction(QStringLiteral("&Show log"));
    language_ = mnuMain_->addAction(QStringLiteral("&Language"));
    language_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    exit_ = mnuMain_->addAction(QStringLiteral("E&xit"));
    exit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    connect(troubleshooting_, &QAction::triggered, this, [this] {
        if (FormEvents* events = lifecycle_.routed()) {
            events->troubleshootingClicked();
        }
    });
    connect(showLog_, &QAction::triggered, this, [this] {
        if (FormEvents* events = lifecycle_.routed()) {
            events->showLogClicked();
        }
    });
    connect(language_, &QAction::triggered, this, [this] {
        if (FormEvents* events = lifecycle_.routed()) {
            events->languageClicked();
        }
    });
    connect(exit_, &QAction::triggered, this, [this] {
        if (FormEvents* events = lifecycle_.routed()) {
            events->exitClicked();
        }
    });
}

// Makes the controls once, at the first show or when a slot or accessor asks sooner. client_ marks
// that it has run and is set first, so a call that comes back in while the widgets are being made
// returns at once.
void MainWindow::makeControls()
{
    if (client_ != nullptr) {
        return;
    }
    client_ = new QWidget(this);
    paint(*client_, Qt::black);
    // Without tracking, Qt reports moves only while a mouse button is held.
    client_->setMouseTracking(true);
    client_->installEventFilter(this);
    setCentralWidget(client_);

    image1_ = picture(*client_, kImage1, true);

    auto* lblStatus = new QLabel(client_);
    place(*lblStatus, kLblStatus);
    paint(*lblStatus, Qt::black);
    lblStatus->setFont(tahomaBold(kStatusPoints));
    lblStatus->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lblStatus->setWordWrap(true);
    lblStatus->setTextFormat(Qt::PlainText);

    auto* prgb1 = new QProgressBar(client_);
    place(*prgb1, kPrgb1);

    line1_ = new QWidget(client_);
    place(*line1_, kLine1);
    paint(*line1_, Qt::white);

    auto* logList = new QListWidget(client_);
    place(*logList, kLogList);
    // It lies off the window by design; hidden, it keeps its items and no screen reader finds it.
    logList->hide();

    auto* lblDots = new QLabel(client_);
    place(*lblDots, kLblDots);
    paint(*lblDots, QColor(0x40, 0x40, 0x40));
    lblDots->setFont(tahomaBold(kDotsPoints));
    lblDots->setTextFormat(Qt::PlainText);

    // Siblings made later lie on top, so image2_ covers image3_ wherever the two overlap.
    image3_ = picture(*client_, kImage3, false);
    image2_ = picture(*client_, kImage2, false);
    // Needs all three picture labels in place, as it uses them without a null check. The call that
    // follows in setVisible() then does nothing, unless releaseWhileHidden() has cleared the
    // pictures.
    loadPictures();

    // Once every widget stands: the controls hand over what the form set before.
    lblStatus_.fill(*lblStatus);
    // ControlSlot::widget() dereferences its pointer right after this method, so each slot must be
    // filled before it returns.
    prgb1_.fill(*prgb1);
    logList_.fill(*logList);
    lblDots_.fill(*lblDots);
}

} // namespace updater::qtui
