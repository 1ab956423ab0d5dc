// SOCKS 4, 4A and 5 connections (RFC 1928, user and password by RFC 1929) over QTcpSocket.
//
// SocksConnector drives one socket: it connects to the SOCKS server, asks it for a CONNECT to the
// target host and port, and hands the socket over once the server has granted it. From then on the
// socket carries the target's bytes as a direct connection would.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>

namespace net {

enum class SocksVersion {
    V4,   // SOCKS 4: the target host is resolved here, the server gets its IPv4 address
    V4A,  // SOCKS 4A: the server resolves the target host name
    V5,   // SOCKS 5: host names go to the server (ATYP 3), IPv4 literals as addresses (ATYP 1)
};

struct SocksSettings {
    SocksVersion version = SocksVersion::V5;
    QString server;    // SOCKS server host
    quint16 port = 1080;
    QString userCode;  // SOCKS 4 user id; SOCKS 5 user name (RFC 1929 offered when not empty)
    QString password;  // SOCKS 5 password (RFC 1929); never logged or displayed
};

// One CONNECT through a SOCKS server. Emits exactly one of established() or failed() per start(),
// unless the connector is destroyed first.
class SocksConnector : public QObject {
    Q_OBJECT
public:
    // The socket must be unconnected and outlive the connector; it is not owned.
    SocksConnector(QTcpSocket* socket, SocksSettings settings, QObject* parent = nullptr);

    // Connects the socket to the SOCKS server and asks for targetHost:targetPort.
    void start(const QString& targetHost, quint16 targetPort);

    // The address and port the server reports for the granted connection (SOCKS 5: BND.ADDR and
    // BND.PORT; SOCKS 4: DSTIP and DSTPORT of the reply). Informational only.
    QString boundHost() const { return boundHost_; }
    quint16 boundPort() const { return boundPort_; }

signals:
    void established();  // the socket now carries the target's stream
    void failed(const QString& reason);

private:
    enum class Stage { Idle, Resolving, Connecting, Greeting, Auth, Request, Done };

    void onResolved(quint32 ipv4, const QString& error);
    void onConnected();
    void onReadyRead();
    void onSocketError();
    void sendGreeting();
    void sendAuth();
    void sendRequest();
    bool readSocks4Reply();
    bool readSocks5Reply();
    void fail(const QString& reason);
    void succeed();
    void detach();

    QTcpSocket* socket_;
    SocksSettings settings_;
    QString targetHost_;
    quint16 targetPort_ = 0;
    quint32 targetIpv4_ = 0;  // SOCKS 4: the resolved target
    Stage stage_ = Stage::Idle;
    QString boundHost_;
    quint16 boundPort_ = 0;
    int lookupId_ = -1;
};

}  // namespace net
