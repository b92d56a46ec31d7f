// Draws the program's pictures: the banner, the waiting and busy icons and the three flags.
// Built and run by scripts/make-assets; the PNG files it writes are committed under assets/.

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// A new QImage holds uninitialised pixels; the fill makes whatever is not painted later
// transparent.
QImage canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

bool save(const QImage& image, const QString& folder, const char* name)
{
    const QString path = folder + "/" + name;
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// Painted from back to front, sky, road, centre line and lettering, each over the last, so the
// order of the blocks matters.
QImage banner()
{
    QImage image = canvas(360, 115);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient spans the full height. 115 is repeated in the canvas, the road's foot and the
    // centre line, which must change together.
    QLinearGradient sky(0, 0, 0, 115);
    sky.setColorAt(0, QColor(28, 32, 40));
    sky.setColorAt(1, QColor(6, 8, 12));
    p.fillRect(image.rect(), sky);

    // A road running to the horizon, the unit's whole business.
    QPolygonF road;
    // Foot 60 wide, top 8 wide, both centred on x = 180, the middle of the 360 wide canvas.
    road << QPointF(150, 115) << QPointF(176, 62) << QPointF(184, 62) << QPointF(210, 115);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(44, 48, 56));
    p.drawPolygon(road);
    p.setPen(QPen(QColor(240, 200, 40), 2, Qt::DashLine));
    p.drawLine(QPointF(180, 66), QPointF(180, 115));

    QFont letters("DejaVu Sans");
    // Pixels and not points, so the size does not depend on the screen's resolution.
    letters.setPixelSize(46);
    letters.setBold(true);
    letters.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    p.setFont(letters);
    p.setPen(QColor(250, 250, 250));
    p.drawText(QRect(0, 6, 360, 60), Qt::AlignCenter, "HALVORAN");

    QFont tagline("DejaVu Sans");
    tagline.setPixelSize(12);
    tagline.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    p.setFont(tagline);
    p.setPen(QColor(1, 176, 75));
    p.drawText(QRect(0, 92, 360, 20), Qt::AlignCenter, "UPDATER");
    return image;
}

// Both icons share one frame so that the animation reads as the same icon changing state.
QImage icon(const QColor& fill, const std::function<void(QPainter&)>& mark)
{
    QImage image = canvas(32, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(250, 250, 250), 1.5));
    p.setBrush(fill);
    // The 1.5 wide pen reaches 0.75 to either side of the outline, so the frame covers 0.75 to
    // 31.25 and is not cut off by the 32 pixel canvas.
    p.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 6, 6);
    // The painter still carries the frame's pen and brush here, so a mark sets those it needs.
    mark(p);
    return image;
}

QImage waitingIcon()
{
    return icon(QColor(20, 60, 130), [](QPainter& p) {
        QFont font("DejaVu Sans");
        font.setPixelSize(20);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, "H");
    });
}

QImage busyIcon()
{
    return icon(QColor(230, 120, 10), [](QPainter& p) {
        p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        // Qt counts sixteenths of a degree, anticlockwise from three o'clock: the arc starts at
        // twelve and runs 270 degrees over the left side to three, leaving the upper right quarter
        // open.
        p.drawArc(QRectF(8, 8, 16, 16), 90 * 16, 270 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // The arrowhead's base is centred on the arc's start at (16, 8), and its tip points right,
        // into the gap.
        p.drawPolygon(QPolygonF() << QPointF(16, 3) << QPointF(22, 8) << QPointF(16, 13));
    });
}

QImage stripes(Qt::Orientation orientation, const QColor& a, const QColor& b, const QColor& c)
{
    QImage image = canvas(150, 100);
    QPainter p(&image);
    const QColor colours[] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        // 100 does not divide by 3: the horizontal bands start at 0, 33 and 66 and are 34 high.
        // Each overlaps the next by one row, which the later band repaints, and the last ends
        // exactly at 100. Without the + 1 the bottom row would stay transparent.
        const QRect band =
            orientation == Qt::Vertical ? QRect(i * 50, 0, 50, 100) : QRect(0, i * 100 / 3, 150, 100 / 3 + 1);
        p.fillRect(band, colours[i]);
    }
    return image;
}

// A strip along the line from a to b, between offsets 0 and width along the unit normal.
QPolygonF strip(QPointF a, QPointF b, QPointF normal, double width)
{
    // The normal has length 1, so `width` is in the caller's units; the opposite normal puts the
    // strip on the other side of the line.
    const QPointF shift = normal * width;
    return QPolygonF() << a << b << b + shift << a + shift;
}

QImage unitedKingdom()
{
    QImage image = canvas(150, 100);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on the flag's own 60 x 30 grid, stretched to the button's picture size.
    p.scale(150.0 / 60.0, 100.0 / 30.0);
    // From here on coordinates and pen widths are grid units, stretched 2.5 times across and 3.33
    // times down.
    p.setPen(Qt::NoPen);
    const QColor blue(1, 33, 105), red(200, 16, 46);
    p.fillRect(QRectF(0, 0, 60, 30), blue);

    // The white diagonals come before the red strips and the cross, which cover parts of them. The
    // default square caps run past the corners, where the image's edge cuts them.
    p.setPen(QPen(Qt::white, 6));
    p.drawLine(QPointF(0, 0), QPointF(60, 30));
    p.drawLine(QPointF(60, 0), QPointF(0, 30));

    // The red saltire is counterchanged: in each quarter it lies on the side that turns it
    // like a pinwheel.
    p.setPen(Qt::NoPen);
    p.setBrush(red);
    // The diagonal to (60, 30) has direction (2, 1), so (-1, 2) is perpendicular to it, and
    // dividing by √5 gives it length 1.
    const double n = 1.0 / std::sqrt(5.0);
    struct Quarter {
        QRectF area;
        QPointF from, to, normal;
    };
    // Two quarters share each diagonal but have opposite normals: the strip lies below the line in
    // the left quarters and above it in the right ones.
    const Quarter quarters[] = {
        {QRectF(0, 0, 30, 15), {0, 0}, {60, 30}, {-n, 2 * n}},
        {QRectF(30, 15, 30, 15), {0, 0}, {60, 30}, {n, -2 * n}},
        {QRectF(30, 0, 30, 15), {60, 0}, {0, 30}, {-n, -2 * n}},
        {QRectF(0, 15, 30, 15), {60, 0}, {0, 30}, {n, 2 * n}},
    };
    for (const Quarter& quarter : quarters) {
        p.save();
        p.setClipRect(quarter.area);
        // The white reaches 3 units to each side of the line; a red strip 2 wide leaves 1 unit of
        // white on its own side and all 3 on the other.
        p.drawPolygon(strip(quarter.from, quarter.to, quarter.normal, 2));
        // Drops the clip; the last quarter's would otherwise cut off the cross painted after the
        // loop.
        p.restore();
    }

    // The white arms are 10 wide and the red ones 6, on the same centre lines, which leaves a
    // white edge of 2 on each side.
    p.fillRect(QRectF(25, 0, 10, 30), Qt::white);
    p.fillRect(QRectF(0, 10, 60, 10), Qt::white);
    p.fillRect(QRectF(27, 0, 6, 30), red);
    p.fillRect(QRectF(0, 12, 60, 6), red);
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ASSETS-FOLDER\n", argv[0]);
        return 2;
    }
    // Has to come before the application object, which picks its platform plugin when it is
    // constructed. Offscreen lets the pictures be drawn without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // Each picture is drawn only when its turn comes. The first failed save stops the chain and
    // gives exit code 1; files written before it stay.
    const bool ok = save(banner(), folder, "banner.png") && save(waitingIcon(), folder, "icon-waiting.png") &&
        save(busyIcon(), folder, "icon-busy.png") && save(unitedKingdom(), folder, "flag-uk.png") &&
        save(stripes(Qt::Vertical, QColor(0, 35, 149), Qt::white, QColor(237, 41, 57)), folder, "flag-fr.png") &&
        save(stripes(Qt::Horizontal, QColor(174, 28, 40), Qt::white, QColor(33, 70, 139)), folder, "flag-nl.png");
    return ok ? 0 : 1;
}
