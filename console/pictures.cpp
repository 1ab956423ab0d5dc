/*
 * Draws every picture of the console in code rather than loading image files. Each picture is a
 * lambda that paints in a 32 by 32 unit space. drawn() runs that lambda once per size in kSizes on
 * a transparent pixmap, with the painter scaled to fit, and gathers the pixmaps into one QIcon,
 * from which Qt picks the closest size. The helpers shield, page, envelope, bug and arrow each set
 * their own pen and brush, so any drawing done after them must set its own again. console_icon
 * builds its icon only once.
 */
#include "console/pictures.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>
#include <functional>
#include <iterator>

namespace console {

namespace {

// The pictures are drawn on a grid of this many units and rendered at each of these sizes.
constexpr qreal kGrid = 32;
// The scale is size / kGrid. At 16 pixels it is 0.5, so a point drawn at (20, 18) lands at pixel
// (10, 9); at 48 pixels it is 1.5.
constexpr int kSizes[] = {16, 24, 32, 48, 64};

const QColor kInk(40, 48, 64);
const QColor kShield(40, 90, 160);
const QColor kShieldEdge(120, 170, 230);
const QColor kPaper(250, 250, 244);
const QColor kRed(200, 40, 40);
const QColor kGreen(40, 150, 60);

using Drawing = std::function<void(QPainter&)>;

QIcon drawn(const Drawing& draw) {
    QIcon icon;
    for (const int size : kSizes) {
        QPixmap pixmap(size, size);
        // A new QPixmap's contents are undefined, so it is cleared to transparent before any
        // drawing.
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / kGrid, size / kGrid);
        draw(p);
        // The painter is ended before addPixmap so that the pixmap holds the finished drawing when
        // the icon takes it.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Six corners inside r: shoulders 10% in and 15% down, the top at the centre, the sides drawn in
// to 15% at 65% of the height, and the tip at the bottom centre. For QRectF(2, 2, 22, 26) the top
// is (13, 2) and the tip (13, 28).
void shield(QPainter& p, const QRectF& r) {
    const QPointF points[] = {
        {r.left() + r.width() * 0.1, r.top() + r.height() * 0.15},
        {r.center().x(), r.top()},
        {r.right() - r.width() * 0.1, r.top() + r.height() * 0.15},
        {r.right() - r.width() * 0.15, r.top() + r.height() * 0.65},
        {r.center().x(), r.bottom()},
        {r.left() + r.width() * 0.15, r.top() + r.height() * 0.65},
    };
    p.setPen(QPen(kShieldEdge, 1.5));
    p.setBrush(kShield);
    p.drawPolygon(points, static_cast<int>(std::size(points)));
}

// The lines split the height into lines + 1 equal gaps, so none touches the top or bottom edge,
// and each stops 3 units short of the sides. For a height of 28 and 5 lines the gap is 28 / 6,
// about 4.67, which puts the lines from about 4.67 to 23.33 below the top.
void page(QPainter& p, const QRectF& r, int lines) {
    p.setPen(QPen(kInk, 1.5));
    p.setBrush(kPaper);
    p.drawRect(r);
    p.setPen(QPen(kInk, 1.2));
    const qreal step = r.height() / (lines + 1);
    for (int i = 1; i <= lines; ++i)
        p.drawLine(QPointF(r.left() + 3, r.top() + i * step),
                   QPointF(r.right() - 3, r.top() + i * step));
}

// The flap runs from both top corners to one unit below the centre, (14, 17.5), inside the
// rectangle from (2, 8) to (26, 25).
void envelope(QPainter& p) {
    const QRectF r(2, 8, 24, 17);
    p.setPen(QPen(kInk, 1.5));
    p.setBrush(kPaper);
    p.drawRect(r);
    p.drawLine(r.topLeft(), QPointF(r.center().x(), r.center().y() + 1));
    p.drawLine(r.topRight(), QPointF(r.center().x(), r.center().y() + 1));
}

// The legs are drawn first so the body covers their middle and only their ends show on each side.
// The head, radius 2.5, sits 6 units above c, which is on the body's top edge.
void bug(QPainter& p, const QPointF& c) {
    p.setPen(QPen(kInk, 1.2));
    for (const qreal dy : {-3.0, 0.0, 3.0})  // the legs
        p.drawLine(QPointF(c.x() - 7, c.y() + dy), QPointF(c.x() + 7, c.y() + dy));
    p.setBrush(kRed);
    p.drawEllipse(c, 5, 6);
    p.setBrush(kInk);
    p.drawEllipse(QPointF(c.x(), c.y() - 6), 2.5, 2.5);
}

// d is the unit vector from `from` to `to`, and n is d turned a quarter turn. Each head stroke
// goes back 5 units along d and 4 units to one side. From (14, 16) to (30, 16), d is (1, 0) and n
// is (0, 1), so the strokes end at (25, 20) and (25, 12).
void arrow(QPainter& p, const QPointF& from, const QPointF& to, const QColor& colour) {
    p.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(from, to);
    const QPointF d = (to - from) / std::hypot(to.x() - from.x(), to.y() - from.y());
    const QPointF n(-d.y(), d.x());
    p.drawLine(to, to - d * 5 + n * 4);
    p.drawLine(to, to - d * 5 - n * 4);
}

}  // namespace

// Every case builds and returns a new icon on each call. The return after the switch is reached
// only for a value outside the enumerators, and it gives an empty icon.
QIcon picture(Picture which) {
    switch (which) {
        case Picture::Scanner:
            return drawn([](QPainter& p) {
                shield(p, QRectF(2, 2, 22, 26));
                p.setPen(QPen(kInk, 2.5));
                p.setBrush(QColor(220, 235, 255, 200));
                p.drawEllipse(QPointF(20, 18), 6, 6);
                p.setPen(QPen(kInk, 3.5, Qt::SolidLine, Qt::RoundCap));
                p.drawLine(QPointF(24.5, 22.5), QPointF(30, 28));
            });
        case Picture::Content:
            return drawn([](QPainter& p) {
                page(p, QRectF(5, 2, 22, 28), 5);
                p.setPen(QPen(kRed, 3.5, Qt::SolidLine, Qt::RoundCap));
                p.drawLine(QPointF(8, 16), QPointF(24, 16));
            });
        case Picture::Compression:
            return drawn([](QPainter& p) {
                p.setPen(QPen(kInk, 1.5));
                p.setBrush(QColor(210, 170, 100));
                p.drawRect(QRectF(4, 10, 24, 18));
                p.drawLine(QPointF(16, 10), QPointF(16, 28));
                p.setPen(QPen(QColor(90, 90, 100), 3));
                p.setBrush(Qt::NoBrush);
                p.drawLine(QPointF(2, 6), QPointF(30, 6));
                p.drawLine(QPointF(6, 6), QPointF(6, 12));
                p.drawLine(QPointF(26, 6), QPointF(26, 12));
                arrow(p, QPointF(16, 1), QPointF(16, 9), kInk);
            });
        case Picture::Messages:
            return drawn([](QPainter& p) {
                page(p, QRectF(4, 2, 22, 28), 3);
                QPainterPath signature(QPointF(8, 25));
                signature.cubicTo(QPointF(11, 19), QPointF(13, 29), QPointF(16, 23));
                signature.cubicTo(QPointF(18, 20), QPointF(20, 27), QPointF(23, 23));
                p.setPen(QPen(kShield, 1.8));
                p.setBrush(Qt::NoBrush);
                p.drawPath(signature);
            });
        case Picture::EicarMail:
            return drawn([](QPainter& p) {
                envelope(p);
                bug(p, QPointF(24, 22));
            });
        case Picture::DebugMail:
            return drawn([](QPainter& p) {
                envelope(p);
                arrow(p, QPointF(18, 28), QPointF(30, 16), kGreen);
            });
        case Picture::Exit:
            return drawn([](QPainter& p) {
                p.setPen(QPen(kInk, 1.5));
                p.setBrush(QColor(150, 100, 60));
                p.drawRect(QRectF(4, 3, 14, 26));
                p.setBrush(kPaper);
                p.drawEllipse(QPointF(15, 16), 1.3, 1.3);
                arrow(p, QPointF(14, 16), QPointF(30, 16), kRed);
            });
    }
    return {};
}

QIcon console_icon() {
    // The static is built on the first call, and later calls return the same icon, so the drawing
    // runs only once however many windows ask for it.
    static const QIcon icon = drawn([](QPainter& p) {
        shield(p, QRectF(3, 1, 26, 30));
        p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF check[] = {{10, 15}, {15, 21}, {23, 9}};
        p.drawPolyline(check, static_cast<int>(std::size(check)));
    });
    return icon;
}

void install_console_icon() { QApplication::setWindowIcon(console_icon()); }

}  // namespace console
