#include "console/windows.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QTimer>

#include "console/bounds.h"
#include "console/texts.h"
#include "platform/qt/text.h"

namespace console {

void show_splash() {
    QDialog splash(nullptr, Qt::Dialog | Qt::FramelessWindowHint);
    splash.setObjectName(QStringLiteral("frmSplash"));
    splash.resize(kSplashWidth, kSplashHeight);
    QTimer::singleShot(0, &splash, &QDialog::accept);
    splash.exec();
}

MainMenu::MainMenu() {
    setObjectName(QStringLiteral("mainmenu"));
    setWindowTitle(platform::qt::to_qstring(texts::kMainCaption));
    resize(kMainWindowWidth, kMainWindowHeight);
}

void MainMenu::closeEvent(QCloseEvent* event) {
    event->accept();
    QCoreApplication::quit();
}

}  // namespace console
