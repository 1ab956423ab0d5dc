#include "tray/tray_icon.h"

#include "platform/qt/shield_icon.h"

namespace tray {
namespace {

TrayMouse from_reason(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Context: return TrayMouse::RightButtonUp;
        case QSystemTrayIcon::DoubleClick: return TrayMouse::LeftDoubleClick;
        default: return TrayMouse::Other;
    }
}

}  // namespace

// The tick on the blue shield while the dispatcher runs, a red cross on the grey one when not.
QIcon load_icon(IconName icon) {
    using platform::qt::ShieldFill;
    if (icon == IconName::MAINICON)
        return platform::qt::shield_icon(ShieldFill::Blue, [](QPainter& p) {
            p.setPen(platform::qt::shield_mark_pen());
            p.drawPolyline(QPolygonF({QPointF(10, 16), QPointF(14.5, 21), QPointF(22, 11)}));
        });
    return platform::qt::shield_icon(ShieldFill::Grey, [](QPainter& p) {
        p.setPen(QPen(QColor(200, 20, 20), 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(9, 9), QPointF(23, 23));
        p.drawLine(QPointF(23, 9), QPointF(9, 23));
    });
}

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
