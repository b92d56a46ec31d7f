#include "twips.h"

#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace updater::qtui {
namespace {

// What a fixed-border window's title bar and edges take where the window manager has not
// framed the window yet (or never will, as offscreen): about a classic desktop's, at 96 dpi
// 22 pixels of title bar and 3 pixels of edge.
constexpr int kTitleBarTwips = 330;
constexpr int kEdgeTwips = 45;

QMargins frameMargins(const QWidget& window)
{
    const QRect outer = window.frameGeometry();
    const QRect inner = window.geometry();
    if (outer != inner) {
        return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                outer.bottom() - inner.bottom()};
    }
    const int edgeX = pixelsFromTwips(kEdgeTwips, window.logicalDpiX());
    const int edgeY = pixelsFromTwips(kEdgeTwips, window.logicalDpiY());
    return {edgeX, edgeY + pixelsFromTwips(kTitleBarTwips, window.logicalDpiY()), edgeX, edgeY};
}

} // namespace

QRect rectFromTwips(const QWidget& parent, int left, int top, int width, int height)
{
    const int dpiX = parent.logicalDpiX();
    const int dpiY = parent.logicalDpiY();
    return {pixelsFromTwips(left, dpiX), pixelsFromTwips(top, dpiY), pixelsFromTwips(width, dpiX),
            pixelsFromTwips(height, dpiY)};
}

void setOuterSizeTwips(QWidget& window, int widthTwips, int heightTwips)
{
    const QMargins frame = frameMargins(window);
    const int width = pixelsFromTwips(widthTwips, window.logicalDpiX()) - frame.left() - frame.right();
    const int height = pixelsFromTwips(heightTwips, window.logicalDpiY()) - frame.top() - frame.bottom();
    window.setFixedSize(std::max(width, 1), std::max(height, 1));
}

void centreOnScreen(QWidget& window)
{
    const QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    QRect outer = window.frameGeometry();
    outer.moveCenter(screen->availableGeometry().center());
    window.move(outer.topLeft());
}

} // namespace updater::qtui
