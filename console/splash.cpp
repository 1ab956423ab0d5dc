/*
 * Shows the product's picture, drawn in code, in a frameless modal dialog centred on the primary
 * screen. The constructor lays a QLabel holding the picture over the whole window, filters its
 * mouse releases and starts the close timer; a click or the timer's tick calls accept(), which
 * ends the exec() in show_splash. splash_interval lets the environment set the timer's interval.
 */
#include "console/splash.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>

#include "console/bounds.h"

namespace console {

namespace {

// The height the vertical centring uses (not the window's own), in pixels of 15 twips.
constexpr int kSplashCentringHeight = 4390 / 15;

int splash_interval() {
    const QByteArray hook = qgetenv("VARNHOLT_SPLASH_MS");
    bool ok = false;
    // Empty or non-numeric text leaves ok false, and zero or a negative number is refused too, so
    // "500" gives 500 but "abc" or "0" give kSplashMs.
    const int ms = hook.toInt(&ok);
    return ok && ms > 0 ? ms : kSplashMs;
}

}  // namespace

QPixmap splash_picture() {
    QPixmap picture(kSplashWidth, kSplashHeight);
    QPainter p(&picture);
    // The gradient runs from the top down.
    QLinearGradient sky(0, 0, 0, kSplashHeight);
    sky.setColorAt(0, QColor(16, 42, 84));
    sky.setColorAt(1, QColor(4, 12, 32));
    p.fillRect(picture.rect(), sky);

    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(120, 170, 230), 3));
    p.setBrush(QColor(40, 90, 160));
    const QPointF shield[] = {{60, 70}, {110, 55}, {160, 70}, {150, 150}, {110, 185}, {70, 150}};
    p.drawPolygon(shield, static_cast<int>(std::size(shield)));

    p.setPen(Qt::white);
    QFont title = p.font();
    title.setPointSize(30);
    title.setBold(true);
    p.setFont(title);
    // The title starts right of the shield, which ends at x=160.
    p.drawText(QRect(180, 70, kSplashWidth - 190, 60), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Varnholt"));
    QFont line = p.font();
    line.setPointSize(11);
    line.setBold(false);
    p.setFont(line);
    p.setPen(QColor(190, 210, 240));
    p.drawText(QRect(182, 130, kSplashWidth - 190, 50), Qt::AlignLeft | Qt::TextWordWrap,
               QStringLiteral("Virus and content scanning for the Quillet mail server"));
    p.drawText(QRect(0, kSplashHeight - 40, kSplashWidth, 30), Qt::AlignCenter,
               QStringLiteral("Administrator"));
    return picture;
}

frmSplash::frmSplash(QWidget* parent, int interval_ms)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("frmSplash"));
    setModal(true);
    setFixedSize(kSplashWidth, kSplashHeight);
    // Without a primary screen, the window is placed wherever the system puts it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        move(s.x() + (s.width() - kSplashWidth) / 2,
             s.y() + (s.height() - kSplashCentringHeight) / 2);
    }
    picture_ = new QLabel(this);
    picture_->setObjectName(QStringLiteral("Picture1"));
    picture_->setPixmap(splash_picture());
    picture_->setGeometry(0, 0, kSplashWidth, kSplashHeight);
    // The label covers the whole dialog, so clicks land on it and not on the dialog.
    picture_->installEventFilter(this);
    close_timer_ =
        std::make_unique<platform::qt::Timer>([this] { close_timer_tick(); }, interval_ms);
}

bool frmSplash::eventFilter(QObject* watched, QEvent* event) {
    if (watched == picture_ && event->type() == QEvent::MouseButtonRelease) {
        picture_click();
        // The release is consumed here once the dialog has been accepted.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void frmSplash::picture_click() { accept(); }

void frmSplash::close_timer_tick() {
    // Switched off first, so that its tick leads to only one accept().
    close_timer_->set_enabled(false);
    accept();
}

void show_splash() {
    // On the stack: exec() blocks until picture_click or close_timer_tick accepts the dialog.
    frmSplash splash(nullptr, splash_interval());
    splash.exec();
}

}  // namespace console
