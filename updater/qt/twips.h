#pragma once

// The forms were laid out in twips (1440 to the inch); the screen counts pixels at its logical
// resolution.

#include "form_layout.h"

#include <QRect>

class QWidget;

namespace updater::qtui {

using layout::kTwipsPerInch;
using layout::pixelsFromTwips;

// A child's place in its parent, at the resolution of the parent's screen.
QRect rectFromTwips(const QWidget& parent, int left, int top, int width, int height);

// Gives a top-level window a fixed outer size (title bar and border included), as the forms
// state their sizes, and keeps it there.
void setOuterSizeTwips(QWidget& window, int widthTwips, int heightTwips);

void centreOnScreen(QWidget& window);

} // namespace updater::qtui
