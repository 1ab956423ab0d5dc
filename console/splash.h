// The splash window frmSplash: the product's picture, borderless and centred; it closes on a
// click on the picture or 3 seconds after it was loaded.
#pragma once

#include <QDialog>
#include <memory>

#include "platform/qt/timer.h"

class QLabel;

namespace console {

// The splash closes this long after it was loaded.
inline constexpr int kSplashMs = 3000;

class frmSplash : public QDialog {
    Q_OBJECT
public:
    // Closes `interval_ms` after it was loaded.
    explicit frmSplash(QWidget* parent = nullptr, int interval_ms = kSplashMs);

    void picture_click();
    void close_timer_tick();
    const platform::qt::Timer& timer() const { return *close_timer_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* picture_;
    std::unique_ptr<platform::qt::Timer> close_timer_;
};

// The splash picture, drawn at the window's size.
QPixmap splash_picture();

// Shows the splash modally; returns when it has closed. VARNHOLT_SPLASH_MS (a test hook, a
// number above 0) shortens its time.
void show_splash();

}  // namespace console
