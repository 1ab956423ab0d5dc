// A scripted SOCKS 4, 4A and 5 server on 127.0.0.1 for tests. It records every CONNECT request,
// checks RFC 1929 credentials when told to, and relays granted connections to the target (names
// resolved through a table of its own, so tests can use names that exist nowhere).
#pragma once

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <memory>
#include <vector>

namespace net::testing {

struct SocksRequest {
    int version = 0;      // 4 or 5
    bool byName = false;  // SOCKS 4A name or SOCKS 5 domain name
    QString host;         // the name, or the address as text
    quint16 port = 0;
    QString user;         // SOCKS 4 user id, SOCKS 5 user name
    QString password;     // SOCKS 5 password
    QList<int> methods;   // SOCKS 5 methods offered
};

class ScriptedSocksServer : public QObject {
    Q_OBJECT
public:
    explicit ScriptedSocksServer(QObject* parent = nullptr);
    ~ScriptedSocksServer() override;

    bool listen();
    quint16 port() const { return server_.serverPort(); }

    // SOCKS 5 then insists on method 2 with these credentials.
    void requireLogin(const QString& user, const QString& password);
    // Names the server resolves itself (anything else must be an address literal).
    void mapHost(const QString& name, const QHostAddress& address) { hosts_[name] = address; }
    // The next CONNECT is refused with this reply code (SOCKS 4: 91; SOCKS 5: 1-8).
    void refuseNext(int code) { refuseCode_ = code; }

    QList<SocksRequest> requests() const { return requests_; }

private:
    struct Link;
    void onNewConnection();
    void onReadyRead(Link& link);
    void grant(Link& link);
    void refuse(Link& link, int code);

    QTcpServer server_;
    std::vector<std::unique_ptr<Link>> links_;
    QString user_;
    QString password_;
    bool loginRequired_ = false;
    QMap<QString, QHostAddress> hosts_;
    int refuseCode_ = 0;
    QList<SocksRequest> requests_;
};

}  // namespace net::testing
