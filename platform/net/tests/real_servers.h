// Real servers for interoperability tests, started on 127.0.0.1 from the test itself and stopped
// when the handle goes: an FTP server (python3-pyftpdlib under /usr/bin/python3), a SOCKS 5 server
// (microsocks) and an HTTP proxy with basic authentication (tinyproxy). A missing program is an
// error that names the Debian package, never a silent skip.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <memory>

#include "platform/result.h"

namespace net::testing {

// Longest time a real server may take to accept connections after it started.
inline constexpr std::chrono::milliseconds kServerStartLimit{60000};

class RealServer {
public:
    RealServer(const RealServer&) = delete;
    RealServer& operator=(const RealServer&) = delete;
    ~RealServer();

    quint16 port() const { return port_; }
    // What the server wrote to stdout and stderr so far (for failure messages).
    QString output();

    static platform::Result<std::unique_ptr<RealServer>> start(
        const QString& program, const QStringList& arguments, quint16 port, const QString& package,
        std::unique_ptr<QTemporaryDir> workDir = nullptr);

private:
    RealServer() = default;

    QProcess process_;
    quint16 port_ = 0;
    QString output_;
    std::unique_ptr<QTemporaryDir> workDir_;
};

// A free TCP port on 127.0.0.1 (bound and released; good enough for tests).
quint16 free_port();

// FTP server sharing `root` (writable) for one user.
platform::Result<std::unique_ptr<RealServer>> start_ftp_server(const QString& root, const QString& user,
                                                              const QString& password);
// SOCKS 5 server insisting on the user name and password.
platform::Result<std::unique_ptr<RealServer>> start_socks5_server(const QString& user,
                                                                 const QString& password);
// HTTP proxy insisting on basic authentication.
platform::Result<std::unique_ptr<RealServer>> start_http_proxy(const QString& user,
                                                              const QString& password);

}  // namespace net::testing
