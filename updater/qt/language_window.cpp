#include "language_window.h"

#include "pictures.h"
#include "twips.h"

#include <QPushButton>

namespace updater::qtui {
namespace {

struct Flag {
    int left, top;
    Picture picture;
    const char* toolTip;
};
constexpr Flag kFlags[] = {
    {360, 360, Picture::FlagUnitedKingdom, "English"},
    {2760, 360, Picture::FlagFrance, "French"},
    {360, 1800, Picture::FlagNetherlands, "Dutch"},
};
constexpr int kButtonWidth = 2295;
constexpr int kButtonHeight = 1335;
constexpr int kWindowWidth = 5370;
constexpr int kWindowHeight = 3450;
// The picture keeps a few pixels of the button's face around it.
constexpr int kPictureMargin = 8;
// Kept free below the lowest flag at the least.
constexpr int kBottomMarginTwips = 120;

} // namespace

LanguageWindow::LanguageWindow(QWidget* owner, std::function<void(int index)> onClick)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setWindowTitle(QStringLiteral("Please Select Language"));
    setWindowIcon(icon(Picture::WaitingIcon));
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);

    for (std::size_t index = 0; index < buttons_.size(); ++index) {
        const Flag& flag = kFlags[index];
        auto* button = new QPushButton(this);
        button->setGeometry(rectFromTwips(*this, flag.left, flag.top, kButtonWidth, kButtonHeight));
        button->setIcon(icon(flag.picture));
        button->setIconSize(button->size() - QSize(kPictureMargin, kPictureMargin));
        button->setToolTip(QString::fromLatin1(flag.toolTip));
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [onClick, index] {
            if (onClick) {
                onClick(static_cast<int>(index));
            }
        });
        buttons_[index] = button;
    }
    setOuterSizeTwips(*this, kWindowWidth, kWindowHeight);
    // The designed height leaves the lowest flag less room than a title bar of today takes:
    // the window grows by those few pixels rather than cut the flag.
    const int lowest = buttons_.back()->geometry().bottom() + 1;
    const int wanted = lowest + pixelsFromTwips(kBottomMarginTwips, logicalDpiY());
    if (height() < wanted) {
        setFixedHeight(wanted);
    }
    centreOnScreen(*this);
}

} // namespace updater::qtui
