/*
 * Builds a black dialog with one flag button per slot of the button array, placed from the shared
 * flag table. The constructor does all the work: it makes and wires the buttons first, because the
 * window's final height is checked against where the last one ends. A click only reports its
 * index; nothing here closes the window.
 */
#include "language_window.h"

#include "form_layout.h"
#include "pictures.h"
#include "text.h"
#include "text_catalogue.h"
#include "twips.h"

#include <QPushButton>

namespace updater::qtui {
namespace {

using namespace layout;

// The picture keeps a few pixels of the button's face around it.
constexpr int kPictureMargin = 8;

} // namespace

LanguageWindow::LanguageWindow(QWidget* owner, const std::function<void(int index)>& onClick)
    : QDialog(owner,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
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
        button->setGeometry(rectFromTwips(*this, flag.left, flag.top, kFlagButtonWidth, kFlagButtonHeight));
        button->setIcon(flagIcon(flag.code));
        button->setIconSize(button->size() - QSize(kPictureMargin, kPictureMargin));
        button->setToolTip(QString::fromLatin1(flag.toolTip));
        // In its own language: whoever cannot read the others' names still finds theirs.
        button->setAccessibleName(toQString(Text(TextId::LanguageName, kChoosableLanguages[index].number)));
        button->setAutoDefault(false);
        // The lambda holds its own copy of onClick, so the caller's function need not outlive the
        // window.
        connect(button, &QPushButton::clicked, this, [onClick, index] {
            if (onClick) {
                onClick(static_cast<int>(index));
            }
        });
        buttons_[index] = button;
    }
    setOuterSizeTwips(*this, kLanguageWindowWidth, kLanguageWindowHeight);
    // bottom() is the last row inside the button, hence the + 1: top 10 and height 20 give 29,
    // then 30. A 6 pixel margin then asks for a height of at least 36.
    const int lowest = buttons_.back()->geometry().bottom() + 1;
    const int wanted = lowest + pixelsFromTwips(kFlagsBottomMarginTwips, logicalDpiY());
    if (height() < wanted) {
        setFixedHeight(wanted);
    }
    centreOnScreen(*this);
}

} // namespace updater::qtui
