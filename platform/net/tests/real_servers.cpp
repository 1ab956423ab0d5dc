/*
 * Starts server programs as child processes for tests and keeps each one behind a RealServer
 * handle. Each helper first picks a port with free_port and passes that number both on the
 * program's command line and to start. start checks that the program can run, launches it, and
 * then polls the port until a TCP connect succeeds, the process ends or kServerStartLimit passes.
 * The destructor stops a process that is still running, first with terminate and then with kill.
 */
#include "platform/net/tests/real_servers.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace net::testing {

using platform::Error;

namespace {

// How long a stopped server may take to end before it is killed.
constexpr int kStopLimitMs = 3000;

bool accepts_connections(quint16 port) {
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    const bool up = probe.waitForConnected(200);
    probe.abort();
    return up;
}

}  // namespace

// Listening on port 0 lets the system choose an unused port, which is read back and released when
// server goes out of scope; if listen fails, serverPort gives 0.
quint16 free_port() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// terminate is tried first; kill follows only when the process outlives kStopLimitMs, so
// destruction can block for up to twice that limit.
RealServer::~RealServer() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(kStopLimitMs)) {
        process_.kill();
        process_.waitForFinished(kStopLimitMs);
    }
}

// readAll only returns what arrived since the previous call, so appending to output_ is what makes
// each call return the whole text so far.
QString RealServer::output() {
    output_ += QString::fromLocal8Bit(process_.readAll());
    return output_;
}

platform::Result<std::unique_ptr<RealServer>> RealServer::start(
    const QString& program, const QStringList& arguments, quint16 port, const QString& package,
    std::unique_ptr<QTemporaryDir> workDir) {
    // Checked before anything starts, so a missing program produces a message naming the package
    // rather than a start failure.
    if (!QFileInfo(program).isExecutable()) {
        return Error{0, program.toStdString() + " is missing: install the Debian package " +
                            package.toStdString() + " (scripts/deps.sh)"};
    }
    std::unique_ptr<RealServer> server(new RealServer);
    server->port_ = port;
    server->workDir_ = std::move(workDir);
    // With merged channels, output also gets the stderr text that startup errors usually go to.
    server->process_.setProcessChannelMode(QProcess::MergedChannels);
    if (server->workDir_) server->process_.setWorkingDirectory(server->workDir_->path());
    server->process_.start(program, arguments);
    // waitForStarted only shows that the process launched, not that it listens; the polling loop
    // below covers that.
    if (!server->process_.waitForStarted(kStopLimitMs)) {
        return Error{0, "cannot start " + program.toStdString() + ": " +
                            server->process_.errorString().toStdString()};
    }
    // Rounds are 50 ms apart, and each probe may take up to 200 ms; the short waitForFinished lets
    // a process that just exited flush its last words into the message.
    QDeadlineTimer deadline(kServerStartLimit);
    while (!accepts_connections(port)) {
        if (server->process_.state() == QProcess::NotRunning || deadline.hasExpired()) {
            server->process_.waitForFinished(100);
            return Error{0, program.toStdString() + " did not come up on port " +
                                std::to_string(port) + ": " + server->output().toStdString()};
        }
        QThread::msleep(50);
    }
    return server;
}

platform::Result<std::unique_ptr<RealServer>> start_ftp_server(const QString& root, const QString& user,
                                                              const QString& password) {
    // The stock server, without its 3-second pause after a failed login.
    static const char* const script = R"(
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
port, root, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmw")
FTPHandler.authorizer = authorizer
FTPHandler.auth_failed_timeout = 0
FTPServer(("127.0.0.1", port), FTPHandler).serve_forever()
)";
    const quint16 port = free_port();
    return RealServer::start("/usr/bin/python3",
                             {"-c", script, QString::number(port), root, user, password}, port,
                             "python3-pyftpdlib");
}

platform::Result<std::unique_ptr<RealServer>> start_socks5_server(const QString& user,
                                                                 const QString& password) {
    const quint16 port = free_port();
    return RealServer::start("/usr/bin/microsocks",
                             {"-i", "127.0.0.1", "-p", QString::number(port), "-u", user, "-P", password},
                             port, "microsocks");
}

platform::Result<std::unique_ptr<RealServer>> start_http_proxy(const QString& user,
                                                              const QString& password) {
    // The directory holds tinyproxy.conf and moves into the handle, so it lasts exactly as long as
    // the server process.
    auto dir = std::make_unique<QTemporaryDir>();
    if (!dir->isValid()) return Error{0, "cannot create a directory for the proxy settings"};
    const quint16 port = free_port();
    const QString conf = dir->filePath("tinyproxy.conf");
    QFile file(conf);
    if (!file.open(QIODevice::WriteOnly)) return Error{0, "cannot write " + conf.toStdString()};
    // arg(port) fills %1, then arg(user, password) fills %2 and %3 in one pass, so a "%" inside
    // the user name is not substituted again.
    file.write(QString("Port %1\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
                       "BasicAuth %2 %3\nLogLevel Info\nMaxClients 20\n")
                   .arg(port).arg(user, password).toUtf8());
    file.close();
    return RealServer::start("/usr/bin/tinyproxy", {"-d", "-c", conf}, port, "tinyproxy",
                             std::move(dir));
}

}  // namespace net::testing
