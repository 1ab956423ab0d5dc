#include "tray/tray_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tray {
namespace {

// Side of the drawn icons, pixels; the tray scales them to its own size.
constexpr int kIconSize = 32;

QPainterPath shield() {
    QPainterPath path;
    path.moveTo(16, 2);
    path.lineTo(29, 7);
    path.cubicTo(29, 19, 24, 26, 16, 30);
    path.cubicTo(8, 26, 3, 19, 3, 7);
    path.closeSubpath();
    return path;
}

QPixmap draw(IconName icon) {
    QPixmap pixmap(kIconSize, kIconSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const bool active = icon == IconName::MAINICON;
    p.setPen(QPen(QColor(30, 30, 30), 1.5));
    p.setBrush(active ? QColor(32, 112, 176) : QColor(150, 150, 150));
    p.drawPath(shield());
    if (active) {
        p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(10, 16), QPointF(14.5, 21), QPointF(22, 11)}));
    } else {
        p.setPen(QPen(QColor(200, 20, 20), 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(9, 9), QPointF(23, 23));
        p.drawLine(QPointF(23, 9), QPointF(9, 23));
    }
    return pixmap;
}

TrayMouse from_reason(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Context: return TrayMouse::RightButtonUp;
        case QSystemTrayIcon::DoubleClick: return TrayMouse::LeftDoubleClick;
        default: return TrayMouse::Other;
    }
}

}  // namespace

QIcon load_icon(IconName icon) { return QIcon(draw(icon)); }

SystemTrayIcon::SystemTrayIcon(QObject* parent) : TrayIcon(parent) {
    connect(&icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { emit mouse(from_reason(reason)); });
}

bool SystemTrayIcon::add(IconName icon, const QString& tip) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    icon_.setIcon(load_icon(icon));
    icon_.setToolTip(tip);
    icon_.show();
    return icon_.isVisible();
}

void SystemTrayIcon::modify(IconName icon) { icon_.setIcon(load_icon(icon)); }

void SystemTrayIcon::remove() { icon_.hide(); }

}  // namespace tray
