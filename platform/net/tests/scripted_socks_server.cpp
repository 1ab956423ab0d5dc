#include "platform/net/tests/scripted_socks_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QtEndian>

namespace net::testing {

struct ScriptedSocksServer::Link {
    enum class Stage { Hello, Auth, Request, Connecting, Relay, Dead };
    QPointer<QTcpSocket> client;
    QPointer<QTcpSocket> target;
    QByteArray buffer;
    Stage stage = Stage::Hello;
    int version = 0;
    SocksRequest request;
    QString user;
    QString password;
};

ScriptedSocksServer::ScriptedSocksServer(QObject* parent) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, &ScriptedSocksServer::onNewConnection);
}

ScriptedSocksServer::~ScriptedSocksServer() {
    for (auto& l : links_) {
        if (l->client) l->client->disconnect(this);
        if (l->target) l->target->disconnect(this);
    }
}

bool ScriptedSocksServer::listen() { return server_.listen(QHostAddress::LocalHost, 0); }

void ScriptedSocksServer::requireLogin(const QString& user, const QString& password) {
    loginRequired_ = true;
    user_ = user;
    password_ = password;
}

void ScriptedSocksServer::onNewConnection() {
    while (server_.hasPendingConnections()) {
        links_.push_back(std::make_unique<Link>());
        Link* l = links_.back().get();
        l->client = server_.nextPendingConnection();
        connect(l->client, &QTcpSocket::readyRead, this, [this, l] { onReadyRead(*l); });
        connect(l->client, &QTcpSocket::disconnected, this, [l] {
            l->stage = Link::Stage::Dead;
            if (l->target) l->target->disconnectFromHost();
        });
    }
}

namespace {

// A NUL-terminated field from offset `at`, or nothing yet.
std::optional<QByteArray> cstring(const QByteArray& b, qsizetype at, qsizetype* next) {
    const qsizetype end = b.indexOf('\0', at);
    if (end < 0) return std::nullopt;
    *next = end + 1;
    return b.mid(at, end - at);
}

}  // namespace

void ScriptedSocksServer::onReadyRead(Link& l) {
    if (l.stage == Link::Stage::Relay) {
        if (l.target) l.target->write(l.client->readAll());
        return;
    }
    l.buffer += l.client->readAll();
    const QByteArray& b = l.buffer;
    if (l.stage == Link::Stage::Hello) {
        if (b.isEmpty()) return;
        l.version = b[0];
        if (l.version == 4) {
            // VN CD DSTPORT DSTIP USERID NUL [HOST NUL]
            if (b.size() < 9) return;
            qsizetype next = 0;
            auto user = cstring(b, 8, &next);
            if (!user) return;
            const quint32 ip = qFromBigEndian<quint32>(b.constData() + 4);
            l.request.version = 4;
            l.request.port = qFromBigEndian<quint16>(b.constData() + 2);
            l.request.user = QString::fromUtf8(*user);
            if (ip > 0 && ip < 256) {
                auto host = cstring(b, next, &next);
                if (!host) return;
                l.request.byName = true;
                l.request.host = QString::fromUtf8(*host);
            } else {
                l.request.host = QHostAddress(ip).toString();
            }
            l.buffer.clear();
            return grant(l);
        }
        if (l.version != 5 || b.size() < 2 || b.size() < 2 + b[1]) return;
        for (int i = 0; i < b[1]; ++i) l.request.methods.append(b[2 + i]);
        l.buffer.remove(0, 2 + b[1]);
        const int method = loginRequired_ ? 2 : 0;
        if (!l.request.methods.contains(method)) {
            l.client->write(QByteArray("\x05\xff", 2));
            l.client->disconnectFromHost();
            l.stage = Link::Stage::Dead;
            return;
        }
        l.client->write(QByteArray("\x05", 1) + char(method));
        l.stage = loginRequired_ ? Link::Stage::Auth : Link::Stage::Request;
    }
    if (l.stage == Link::Stage::Auth) {
        // VER ULEN UNAME PLEN PASSWD
        if (b.size() < 2) return;
        const int ulen = static_cast<unsigned char>(b[1]);
        if (b.size() < 3 + ulen) return;
        const int plen = static_cast<unsigned char>(b[2 + ulen]);
        if (b.size() < 3 + ulen + plen) return;
        l.request.user = QString::fromUtf8(b.mid(2, ulen));
        l.request.password = QString::fromUtf8(b.mid(3 + ulen, plen));
        l.buffer.remove(0, 3 + ulen + plen);
        const bool ok = l.request.user == user_ && l.request.password == password_;
        l.client->write(QByteArray("\x01", 1) + char(ok ? 0 : 1));
        if (!ok) {
            l.client->disconnectFromHost();
            l.stage = Link::Stage::Dead;
            return;
        }
        l.stage = Link::Stage::Request;
    }
    if (l.stage == Link::Stage::Request) {
        // VER CMD RSV ATYP ADDR PORT
        if (b.size() < 5) return;
        const char atyp = b[3];
        qsizetype addressSize = atyp == 1 ? 4 : atyp == 4 ? 16 : 1 + static_cast<unsigned char>(b[4]);
        if (b.size() < 4 + addressSize + 2) return;
        l.request.version = 5;
        if (atyp == 1) {
            l.request.host = QHostAddress(qFromBigEndian<quint32>(b.constData() + 4)).toString();
        } else if (atyp == 4) {
            l.request.host = QHostAddress(reinterpret_cast<const quint8*>(b.constData() + 4)).toString();
        } else {
            l.request.byName = true;
            l.request.host = QString::fromUtf8(b.mid(5, addressSize - 1));
        }
        l.request.port = qFromBigEndian<quint16>(b.constData() + 4 + addressSize);
        l.buffer.clear();
        grant(l);
    }
}

void ScriptedSocksServer::grant(Link& l) {
    requests_.append(l.request);
    if (refuseCode_) {
        const int code = refuseCode_;
        refuseCode_ = 0;
        return refuse(l, code);
    }
    const QHostAddress address = hosts_.contains(l.request.host) ? hosts_[l.request.host]
                                                                 : QHostAddress(l.request.host);
    if (address.isNull()) return refuse(l, l.version == 4 ? 91 : 4);
    l.stage = Link::Stage::Connecting;
    l.target = new QTcpSocket(this);
    Link* lp = &l;
    connect(l.target, &QTcpSocket::connected, this, [lp] {
        QByteArray ok;
        if (lp->version == 4) {
            ok = QByteArray("\x00\x5a\x00\x00\x00\x00\x00\x00", 8);
        } else {
            ok = QByteArray("\x05\x00\x00\x01\x7f\x00\x00\x01", 8);
            ok.append(char(lp->target->localPort() >> 8)).append(char(lp->target->localPort() & 0xff));
        }
        lp->stage = Link::Stage::Relay;
        lp->client->write(ok);
        if (lp->client->bytesAvailable()) lp->target->write(lp->client->readAll());
    });
    connect(l.target, &QTcpSocket::readyRead, this, [lp] {
        if (lp->client) lp->client->write(lp->target->readAll());
    });
    connect(l.target, &QTcpSocket::disconnected, this, [lp] {
        if (lp->client) lp->client->disconnectFromHost();
    });
    connect(l.target, &QTcpSocket::errorOccurred, this, [this, lp](QAbstractSocket::SocketError) {
        if (lp->stage == Link::Stage::Connecting) refuse(*lp, lp->version == 4 ? 91 : 5);
    });
    l.target->connectToHost(address, l.request.port);
}

void ScriptedSocksServer::refuse(Link& l, int code) {
    l.stage = Link::Stage::Dead;
    if (l.version == 4) {
        l.client->write(QByteArray("\x00", 1) + char(code) + QByteArray(6, '\0'));
    } else {
        l.client->write(QByteArray("\x05", 1) + char(code) + QByteArray("\x00\x01\x00\x00\x00\x00\x00\x00", 8));
    }
    l.client->disconnectFromHost();
}

}  // namespace net::testing
