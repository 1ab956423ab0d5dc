// PopupMenu, the notification icon's menu, with its items in order under their names.
#pragma once

#include <QAction>
#include <QMenu>
#include <QPoint>

class QWidget;

namespace tray {

struct PopupMenuItems {
    QMenu* PopupMenu;
    QAction* VarnholtAdministrator1;
    QAction* DownloadMails1;
    QAction* VarnholtUpdate1;
    QAction* N6;
    QAction* MailDorvikano1;
    QMenu* ViewLogs1;
    QAction* ViewVarnholtLogs1;
    QAction* ViewVeredorlog;
    QAction* ViewFTPLog1;
    QAction* N1;
    QAction* InstallVarnholtasservice1;
    QAction* StopVarnholtService1;
    QAction* N2;
    QAction* VarnholtEnabled1;
    QAction* autodownload;
    QAction* N5;
    QAction* Varnholtdisable;
    QAction* N3;
    QAction* exit1;
    QAction* N4;
};

// The menu with the captions, hints and states it has at set-up, owned by `owner`.
PopupMenuItems build_popup_menu(QWidget* owner);

// Opens the menu right-aligned at `at`: its right edge at the point.
void popup_right_aligned(QMenu* menu, QPoint at);

}  // namespace tray
