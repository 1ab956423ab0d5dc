// The notification-area icon behind one small interface: the real one over QSystemTrayIcon,
// and tests' recording fake. Where no tray is available (the offscreen platform) add() fails.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

namespace tray {

// The two icons of the program's resources.
enum class IconName { MAINICON, XDISABLE };

// What the tray callback reports of the mouse.
enum class TrayMouse { RightButtonUp, LeftDoubleClick, Other };

class TrayIcon : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TrayIcon() override = default;

    // Adds the icon with its tip; false when the shell does not take it (yet).
    virtual bool add(IconName icon, const QString& tip) = 0;
    // Shows another icon in place of the one added.
    virtual void modify(IconName icon) = 0;
    // Deletes the icon.
    virtual void remove() = 0;

signals:
    void mouse(tray::TrayMouse event);
};

// Our own images for MAINICON (the dispatcher runs) and XDISABLE (it does not).
QIcon load_icon(IconName icon);

class SystemTrayIcon : public TrayIcon {
    Q_OBJECT
public:
    explicit SystemTrayIcon(QObject* parent = nullptr);
    bool add(IconName icon, const QString& tip) override;
    void modify(IconName icon) override;
    void remove() override;

private:
    QSystemTrayIcon icon_;
};

}  // namespace tray
