#include "downloader/icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace downloader {

namespace {

// Side of the drawn icon, pixels; the window manager scales it to its own size.
constexpr int kIconSize = 32;

}  // namespace

QIcon downloader_icon() {
    QPixmap pixmap(kIconSize, kIconSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shield;
    shield.moveTo(16, 2);
    shield.lineTo(29, 7);
    shield.cubicTo(29, 19, 24, 26, 16, 30);
    shield.cubicTo(8, 26, 3, 19, 3, 7);
    shield.closeSubpath();
    p.setPen(QPen(QColor(30, 30, 30), 1.5));
    p.setBrush(QColor(32, 112, 176));
    p.drawPath(shield);
    p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(16, 8), QPointF(16, 22));
    p.drawPolyline(QPolygonF({QPointF(10, 16), QPointF(16, 22), QPointF(22, 16)}));
    p.end();
    return QIcon(pixmap);
}

}  // namespace downloader
