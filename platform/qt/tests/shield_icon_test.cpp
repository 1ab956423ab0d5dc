#include "platform/qt/shield_icon.h"

#include <gtest/gtest.h>

#include <QImage>

namespace platform::qt {
namespace {

// The shield is filled in its colour under the mark, and nothing is drawn outside it.
TEST(ShieldIcon, TheShieldIsFilledInItsColourAndTheCornersStayClear) {
    struct Case {
        ShieldFill fill;
        QRgb inside;
    } cases[] = {{ShieldFill::Blue, qRgb(32, 112, 176)}, {ShieldFill::Grey, qRgb(150, 150, 150)}};
    for (const auto& c : cases) {
        bool marked = false;
        const QImage image = shield_icon(c.fill,
                                         [&](QPainter& p) {
                                             marked = p.isActive();
                                             p.setPen(shield_mark_pen());
                                             p.drawPoint(QPointF(16, 12));
                                         })
                                 .pixmap(kShieldIconSize, kShieldIconSize)
                                 .toImage();
        SCOPED_TRACE(static_cast<int>(c.fill));
        EXPECT_TRUE(marked) << "the mark is drawn with a painter on the pixmap";
        EXPECT_EQ(image.size(), QSize(kShieldIconSize, kShieldIconSize));
        EXPECT_EQ(image.pixel(16, 26), c.inside) << std::hex << image.pixel(16, 26);
        EXPECT_EQ(qRgb(255, 255, 255), image.pixel(16, 12)) << std::hex << image.pixel(16, 12);
        for (const QPoint corner : {QPoint(0, 0), QPoint(31, 0), QPoint(0, 31), QPoint(31, 31)})
            EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << corner.x() << "," << corner.y();
    }
}

}  // namespace
}  // namespace platform::qt
