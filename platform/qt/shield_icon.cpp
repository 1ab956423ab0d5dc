#include "platform/qt/shield_icon.h"

#include <QPainterPath>
#include <QPixmap>

namespace platform::qt {
namespace {

QPainterPath shield() {
    QPainterPath path;
    path.moveTo(16, 2);
    path.lineTo(29, 7);
    path.cubicTo(29, 19, 24, 26, 16, 30);
    path.cubicTo(8, 26, 3, 19, 3, 7);
    path.closeSubpath();
    return path;
}

}  // namespace

QPen shield_mark_pen() { return QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

QIcon shield_icon(ShieldFill fill, const std::function<void(QPainter&)>& mark) {
    QPixmap pixmap(kShieldIconSize, kShieldIconSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(30, 30, 30), 1.5));
    p.setBrush(fill == ShieldFill::Blue ? QColor(32, 112, 176) : QColor(150, 150, 150));
    p.drawPath(shield());
    mark(p);
    p.end();
    return QIcon(pixmap);
}

}  // namespace platform::qt
