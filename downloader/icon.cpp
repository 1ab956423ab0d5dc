#include "downloader/icon.h"

#include "platform/qt/shield_icon.h"

namespace downloader {

QIcon downloader_icon() {
    return platform::qt::shield_icon(platform::qt::ShieldFill::Blue, [](QPainter& p) {
        p.setPen(platform::qt::shield_mark_pen());
        p.drawLine(QPointF(16, 8), QPointF(16, 22));
        p.drawPolyline(QPolygonF({QPointF(10, 16), QPointF(16, 22), QPointF(22, 16)}));
    });
}

}  // namespace downloader
