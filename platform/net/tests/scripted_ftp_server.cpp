/*
 * Implements a fake FTP server driven by Qt signals. Each accepted control connection gets a
 * Session kept in live_; readyRead cuts incoming bytes into lines for onCommand. onCommand records
 * each line, then checks the drop prefix, then the scripted replies, and otherwise dispatches on
 * the verb. Logon and transfer state belong to one session, while files, scripts and counters are
 * shared by all sessions. A transfer needs PASV or PORT first: startTransfer stores the bytes, and
 * sendData writes them once both the command and the data socket exist, whichever comes last.
 */
#include "platform/net/tests/scripted_ftp_server.h"

#include <QPointer>
#include <QTcpSocket>

namespace net::testing {

// Lambdas hold a raw pointer or reference to a Session; this works because live_ keeps every
// session until the server itself is destroyed.
struct ScriptedFtpServer::Session {
    QPointer<QTcpSocket> control;
    QByteArray buffer;
    QString user;
    bool loggedIn = false;
    bool proxyUserGiven = false;  // Open Site: the proxy's own USER came
    bool opened = false;          // Open Site: OPEN accepted
    // Set by REST, used by the next RETR, then reset to 0.
    qint64 rest = 0;
    std::unique_ptr<QTcpServer> pasv;
    std::unique_ptr<QTcpServer> trap;
    QPointer<QTcpSocket> data;
    // True after PORT (the server connects out to portAddress:portPort), false after PASV.
    bool active = false;
    QHostAddress portAddress;
    quint16 portPort = 0;
    QByteArray pending;
    // True between a transfer command and the moment sendData runs.
    bool transferWanted = false;
};

ScriptedFtpServer::ScriptedFtpServer(QObject* parent) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, &ScriptedFtpServer::onNewConnection);
}

ScriptedFtpServer::~ScriptedFtpServer() {
    // Sockets are disconnected from this so no signal reaches a handler while the server is being
    // torn down.
    for (auto& s : live_) {
        if (s->control) s->control->disconnect(this);
        if (s->data) s->data->disconnect(this);
    }
}

bool ScriptedFtpServer::listen() { return server_.listen(QHostAddress::LocalHost, 0); }

void ScriptedFtpServer::setLogin(const QString& user, const QString& password) {
    user_ = user;
    password_ = password;
}

void ScriptedFtpServer::setLogon(Logon logon, const QString& site) {
    logon_ = logon;
    site_ = site;
}

void ScriptedFtpServer::script(const QString& prefix, const QString& reply, int times, bool close) {
    scripts_.push_back({prefix, reply, times, close});
}

void ScriptedFtpServer::onNewConnection() {
    while (server_.hasPendingConnections()) {
        auto session = std::make_unique<Session>();
        Session* s = session.get();
        s->control = server_.nextPendingConnection();
        live_.push_back(std::move(session));
        ++sessions_;
        // A read may hold part of a line or several lines; each full line loses its trailing CR
        // and goes to onCommand, and any partial line waits in buffer.
        connect(s->control, &QTcpSocket::readyRead, this, [this, s] {
            s->buffer += s->control->readAll();
            qsizetype end;
            while (s->control && (end = s->buffer.indexOf("\n")) >= 0) {
                QByteArray line = s->buffer.left(end);
                s->buffer.remove(0, end + 1);
                if (line.endsWith('\r')) line.chop(1);
                onCommand(*s, QString::fromUtf8(line));
            }
        });
        // The greeting is sent as soon as the connection is accepted, before any command.
        for (const QString& line : greeting_) reply(*s, line);
    }
}

// Entries are tried in insertion order. Example: script("RETR", "451 Busy", 2) answers two RETR
// lines with 451, then times reaches 0 and a third RETR gets the normal answer; times -1 is never
// decremented.
bool ScriptedFtpServer::scripted(Session& s, const QString& line) {
    for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
        if (!line.startsWith(it->prefix, Qt::CaseInsensitive) || it->times == 0) continue;
        if (it->times > 0) --it->times;
        if (!it->reply.isEmpty()) {  // empty: silence
            for (const QString& l : it->reply.split('\n')) reply(s, l);
        }
        if (it->close) s.control->disconnectFromHost();
        return true;
    }
    return false;
}

void ScriptedFtpServer::onCommand(Session& s, const QString& line) {
    // Recorded before any handling, so dropped and scripted lines appear in commands() too.
    commands_.append(line);
    if (!dropPrefix_.isEmpty() && line.startsWith(dropPrefix_, Qt::CaseInsensitive)) {
        // abort closes at once with no reply, unlike a script's close flag, which replies first.
        s.control->abort();
        return;
    }
    if (scripted(s, line)) return;
    // Only the verb is upper-cased; "retr a b" gives verb RETR and argument "a b".
    const qsizetype blank = line.indexOf(' ');
    const QString verb = (blank < 0 ? line : line.left(blank)).toUpper();
    const QString arg = blank < 0 ? QString() : line.mid(blank + 1);

    if (verb == "USER" || verb == "PASS" || verb == "OPEN") return handleLogon(s, verb, arg);
    if (verb == "QUIT") {
        reply(s, "221 Goodbye");
        s.control->disconnectFromHost();
        return;
    }
    if (verb == "NOOP") return reply(s, "200 NOOP ok");
    // Every verb handled above this line works before login; all the others need it.
    if (!s.loggedIn) return reply(s, "530 Not logged in");
    if (verb == "CWD") {
        return reply(s, arg == directory_ || arg == "/" ? "250 Directory changed"
                                                        : "550 No such directory");
    }
    if (verb == "TYPE") return reply(s, "200 Type set to " + arg);
    if (verb == "SIZE") {
        if (!files_.contains(arg)) return reply(s, "550 " + arg + ": no such file");
        return reply(s, "213 " + QString::number(files_[arg].size()));
    }
    if (verb == "PASV") return handlePasv(s);
    if (verb == "PORT") return handlePort(s, arg);
    if (verb == "REST") {
        s.rest = arg.toLongLong();
        return reply(s, "350 Restarting at " + arg);
    }
    if (verb == "NLST") {
        // A listing set with setListing goes out as given; otherwise the names are sent in files_
        // key order, one per CRLF line.
        QByteArray names = listing_;
        if (!hasListing_) {
            for (auto it = files_.cbegin(); it != files_.cend(); ++it) names += it.key().toUtf8() + "\r\n";
        }
        return startTransfer(s, names);
    }
    if (verb == "RETR") {
        if (!files_.contains(arg)) return reply(s, "550 " + arg + ": no such file");
        // Example: a 10-byte file after REST 4 sends bytes 4 to 9; an offset past the end sends
        // nothing.
        const QByteArray content = files_[arg].mid(s.rest);
        s.rest = 0;
        return startTransfer(s, content);
    }
    reply(s, "502 Command not implemented");
}

void ScriptedFtpServer::handleLogon(Session& s, const QString& verb, const QString& arg) {
    // Until OPEN succeeds, only the proxy USER and then OPEN are accepted; a wrong proxy user
    // leaves proxyUserGiven false, so USER may be retried.
    if (logon_ == Logon::OpenSite && !s.opened) {
        if (verb == "USER" && !s.proxyUserGiven) {
            s.proxyUserGiven = arg == user_;
            return reply(s, s.proxyUserGiven ? "331 Proxy user accepted, send OPEN"
                                             : "530 Unknown proxy user");
        }
        if (verb == "OPEN" && s.proxyUserGiven) {
            s.opened = arg == site_;
            return reply(s, s.opened ? "220 Connected to " + arg : "530 Unknown site " + arg);
        }
        return reply(s, "530 Send USER and OPEN first");
    }
    if (verb == "USER") {
        s.user = arg;
        s.loggedIn = false;
        return reply(s, "331 Password required for " + arg);
    }
    if (verb == "PASS") {
        // With UserAtSite, user_ "user" and site_ "host" require USER "user@host".
        const QString expected = logon_ == Logon::UserAtSite ? user_ + "@" + site_ : user_;
        s.loggedIn = s.user == expected && arg == password_;
        return reply(s, s.loggedIn ? "230 Logged in" : "530 Login incorrect");
    }
    reply(s, "502 Command not implemented");
}

void ScriptedFtpServer::handlePasv(Session& s) {
    s.active = false;
    // A repeated PASV replaces the earlier listeners, and deleteLater defers their deletion to the
    // event loop.
    if (s.pasv) s.pasv.release()->deleteLater();
    if (s.trap) s.trap.release()->deleteLater();
    s.pasv = std::make_unique<QTcpServer>();
    s.pasv->listen(QHostAddress::LocalHost, 0);
    const quint16 port = s.pasv->serverPort();
    // The first incoming connection becomes the data socket and the listener stops; if a transfer
    // command came before it, its data is sent now.
    connect(s.pasv.get(), &QTcpServer::newConnection, this, [this, &s] {
        s.data = s.pasv->nextPendingConnection();
        s.pasv->close();
        if (s.transferWanted) sendData(s);
    });
    if (pasvAddress_ != QHostAddress(QHostAddress::LocalHost)) {
        s.trap = std::make_unique<QTcpServer>();
        s.trap->listen(pasvAddress_, port);
        // Every connection to the trap is counted and aborted, so a test can tell whether the
        // client used the address in the 227 reply.
        connect(s.trap.get(), &QTcpServer::newConnection, this, [this, &s] {
            while (s.trap->hasPendingConnections()) {
                ++trapConnections_;
                s.trap->nextPendingConnection()->abort();
            }
        });
    }
    // Four address bytes, then the port as high and low bytes: port 50000 gives 195,80 because
    // 195*256+80 = 50000.
    const quint32 a = pasvAddress_.toIPv4Address();
    reply(s, QString("227 Entering Passive Mode (%1,%2,%3,%4,%5,%6)")
                 .arg(a >> 24).arg((a >> 16) & 0xff).arg((a >> 8) & 0xff).arg(a & 0xff)
                 .arg(port >> 8).arg(port & 0xff));
}

void ScriptedFtpServer::handlePort(Session& s, const QString& arg) {
    const QStringList n = arg.split(',');
    if (n.size() != 6) return reply(s, "501 Bad PORT");
    s.active = true;
    s.portAddress = QHostAddress(n[0] + "." + n[1] + "." + n[2] + "." + n[3]);
    s.portPort = static_cast<quint16>(n[4].toInt() * 256 + n[5].toInt());
    lastPortAddress_ = s.portAddress;
    reply(s, "200 PORT command successful");
}

void ScriptedFtpServer::startTransfer(Session& s, const QByteArray& content) {
    if (!s.active && !s.pasv) return reply(s, "425 Use PORT or PASV first");
    reply(s, "150 Opening data connection");
    s.pending = content;
    s.transferWanted = true;
    // In passive mode the data socket may already exist, so data goes out now; otherwise the PASV
    // listener sends it when the client connects.
    if (!s.active) {
        if (s.data) sendData(s);
        return;
    }
    // Shared by both rogue callbacks, so the real connection opens once even if several of them
    // fire.
    auto started = std::make_shared<bool>(false);
    auto connectReal = [this, &s, started] {
        if (*started) return;
        *started = true;
        s.data = new QTcpSocket(this);
        connect(s.data, &QTcpSocket::connected, this, [this, &s] { sendData(s); });
        s.data->connectToHost(s.portAddress, s.portPort);
    };
    if (rogueSource_.isNull()) return connectReal();
    // A socket bound to the rogue source reaches the client's PORT address first; after it
    // connects and writes junk, or fails and ends unconnected, the real connection starts.
    auto* rogue = new QTcpSocket(this);
    rogue->bind(rogueSource_);
    connect(rogue, &QTcpSocket::connected, this, [rogue, connectReal] {
        rogue->write("JUNK FROM ANOTHER HOST");
        connectReal();
    });
    connect(rogue, &QTcpSocket::errorOccurred, this, [rogue, connectReal] {
        if (rogue->state() != QAbstractSocket::UnconnectedState) return;
        connectReal();
    });
    rogue->connectToHost(s.portAddress, s.portPort);
}

void ScriptedFtpServer::sendData(Session& s) {
    s.transferWanted = false;
    QTcpSocket* data = s.data;
    // The first stallAfter_ bytes are written and the data socket stays open with no 226.
    if (stallAfter_ >= 0) {
        data->write(s.pending.left(stallAfter_));
        return;
    }
    // The 226 reply waits until the data socket has disconnected; dropping the listeners then
    // makes the next transfer need a fresh PASV.
    connect(data, &QTcpSocket::disconnected, this, [this, &s] {
        if (s.control) reply(s, "226 Transfer complete");
        s.active = false;
        // Not deleted here: the data socket is the listener's child and still in its signal.
        if (s.pasv) s.pasv.release()->deleteLater();
        if (s.trap) s.trap.release()->deleteLater();
    });
    data->write(s.pending);
    data->disconnectFromHost();
}

void ScriptedFtpServer::reply(Session& s, const QString& text) {
    // Each reply gets CRLF; nothing is written once the control socket is gone.
    if (s.control) s.control->write(text.toUtf8() + "\r\n");
}

}  // namespace net::testing
