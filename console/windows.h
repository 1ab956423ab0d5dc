// The start-up's windows until the main window and its splash arrive: a splash stand-in that
// closes as soon as it is shown, and a placeholder main window.
#pragma once

#include <QMainWindow>

namespace console {

// Shows the splash stand-in frmSplash modally; it closes at once.
void show_splash();

// The placeholder main window mainmenu: the console runs until it is closed.
class MainMenu : public QMainWindow {
    Q_OBJECT
public:
    MainMenu();

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace console
