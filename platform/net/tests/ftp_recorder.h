// Records what an FtpClient reports, for tests: completions, session ends, display lines and
// progress, plus a helper that starts a request and waits (bounded) for its completion.
#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>
#include <functional>
#include <string>

#include "platform/net/ftp_client.h"
#include "platform/net/tests/wait.h"

namespace net::testing {

struct FtpRecorder {
    explicit FtpRecorder(FtpClient& client) : ftp(client) {
        QObject::connect(&ftp, &FtpClient::requestDone, &ftp,
                         [this](FtpRequest r, int code) { done.append({r, code}); });
        QObject::connect(&ftp, &FtpClient::sessionClosed, &ftp, [this](int code) { closed.append(code); });
        QObject::connect(&ftp, &FtpClient::display, &ftp, [this](const QString& l) { display.append(l); });
        QObject::connect(&ftp, &FtpClient::progress, &ftp, [this](qint64 n) { progress.append(n); });
    }

    // Starts a request and waits for its completion. Returns its code, or -1 when the start was
    // refused (startError says why) and -2 when no completion came in time.
    int run(const std::function<platform::Status()>& start, std::chrono::milliseconds limit = kWait) {
        const qsizetype before = done.size();
        const platform::Status s = start();
        if (!s) {
            startError = s.error().text;
            return -1;
        }
        if (!wait_until([&] { return done.size() > before; }, limit)) return -2;
        return done.last().second;
    }

    bool waitClosed(std::chrono::milliseconds limit = kWait) {
        return wait_until([&] { return !closed.isEmpty(); }, limit);
    }

    FtpClient& ftp;
    QList<QPair<FtpRequest, int>> done;
    QList<int> closed;
    QStringList display;
    QList<qint64> progress;
    std::string startError;
};

}  // namespace net::testing
