#include "tray/popup_menu.h"

#include <QWidget>

namespace tray {
namespace {

QAction* item(QMenu* menu, const char* name, const char* caption, const char* hint = nullptr) {
    QAction* action = menu->addAction(QString::fromLatin1(caption));
    action->setObjectName(QString::fromLatin1(name));
    if (hint) {
        action->setStatusTip(QString::fromLatin1(hint));
        action->setToolTip(QString::fromLatin1(hint));
    }
    return action;
}

QAction* separator(QMenu* menu, const char* name) {
    QAction* action = menu->addSeparator();
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

// A status line of the menu: shown, never chosen.
QAction* status_line(QMenu* menu, const char* name, const char* caption, const char* hint = nullptr) {
    QAction* action = item(menu, name, caption, hint);
    action->setEnabled(false);
    return action;
}

}  // namespace

PopupMenuItems build_popup_menu(QWidget* owner) {
    PopupMenuItems m{};
    m.PopupMenu = new QMenu(owner);
    QMenu* menu = m.PopupMenu;
    menu->setObjectName("PopupMenu");
    menu->setToolTipsVisible(true);
    // Every separator stands where it is set, the last one included.
    menu->setSeparatorsCollapsible(false);

    m.VarnholtAdministrator1 = item(menu, "VarnholtAdministrator1", "Varnholt Administrator",
                                    "Start Varnholt Admin Screen");
    m.DownloadMails1 = item(menu, "DownloadMails1", "Download POP3 Mails");
    m.DownloadMails1->setVisible(false);
    m.VarnholtUpdate1 = item(menu, "VarnholtUpdate1", "Download AntiVirus Update",
                             "AntiVirus Update From Internet");
    m.N6 = separator(menu, "N6");
    m.MailDorvikano1 = item(menu, "MailDorvikano1", "Mail Debug Information");

    m.ViewLogs1 = menu->addMenu("View Log Files");
    m.ViewLogs1->setObjectName("ViewLogs1");
    m.ViewLogs1->menuAction()->setObjectName("ViewLogs1");
    m.ViewVarnholtLogs1 = item(m.ViewLogs1, "ViewVarnholtLogs1", "View Varnholt Log");
    m.ViewVeredorlog = item(m.ViewLogs1, "ViewVeredorlog", "View VereDOR Log");
    m.ViewFTPLog1 = item(m.ViewLogs1, "ViewFTPLog1", "View Download Log");

    m.N1 = separator(menu, "N1");
    m.InstallVarnholtasservice1 = item(menu, "InstallVarnholtasservice1",
                                       "Install Varnholt as Service", "Installs Varnholt Service");
    m.StopVarnholtService1 = item(menu, "StopVarnholtService1", "Remove Varnholt as Service",
                                  "Removes Varnholt Service");
    // Both shown by the start-up.
    m.InstallVarnholtasservice1->setVisible(false);
    m.StopVarnholtService1->setVisible(false);
    m.N2 = separator(menu, "N2");
    m.VarnholtEnabled1 = status_line(menu, "VarnholtEnabled1", "Varnholt Enabled");
    m.autodownload = status_line(menu, "autodownload", "Autodownload", "AutoDownload Status");
    m.N5 = separator(menu, "N5");
    m.Varnholtdisable = item(menu, "Varnholtdisable", "Varnholt ");
    m.N3 = separator(menu, "N3");
    m.exit1 = item(menu, "exit1", "Exit", "Shutdown Varnholt");
    m.N4 = separator(menu, "N4");
    return m;
}

void popup_right_aligned(QMenu* menu, QPoint at) {
    at.rx() -= menu->sizeHint().width();
    menu->popup(at);
}

}  // namespace tray
