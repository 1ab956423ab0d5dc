// The end of the user's session, as the tray controller's query-end-session handler needs it.
//
// queryEndSession(logoff) asks whether the session may end (the stop request is made there);
// endSession() follows when the system ends this process. On this platform SystemSessionEnd
// reports the session manager's commitDataRequest as a log-off query, and SIGTERM (taken
// through a self-pipe into the event loop) as a shut-down query, unless a query came before,
// followed by the end.
#pragma once

#include <QObject>
#include <memory>

#include "platform/result.h"

class QSocketNotifier;

namespace tray {

class SessionEnd : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SessionEnd() override = default;

signals:
    void queryEndSession(bool logoff);
    void endSession();
};

class SystemSessionEnd : public SessionEnd {
    Q_OBJECT
public:
    // Installs the SIGTERM handler (one per process) and listens to the session manager.
    static platform::Result<std::unique_ptr<SystemSessionEnd>> install();
    ~SystemSessionEnd() override;  // the default SIGTERM action again

    // The session manager asks to save data before the session ends: a log-off query.
    void commit_data_requested();

private:
    SystemSessionEnd(int read_fd, int write_fd);
    void on_signal();

    int read_fd_;
    int write_fd_;
    QSocketNotifier* notifier_;
    bool queried_ = false;  // a query was reported; SIGTERM then only ends
};

}  // namespace tray
