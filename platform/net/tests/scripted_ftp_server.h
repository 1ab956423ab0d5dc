// A scripted FTP server on 127.0.0.1 for tests: control and data connections (PASV and PORT), a
// few files in one directory, the two FTP proxy logon types, scripted replies for hostile cases,
// and a record of every command line received.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <memory>
#include <vector>

namespace net::testing {

class ScriptedFtpServer : public QObject {
    Q_OBJECT
public:
    enum class Logon {
        Direct,      // USER user, PASS pass
        UserAtSite,  // a proxy: USER user@site, PASS pass
        OpenSite,    // a proxy: USER user, OPEN site, USER user, PASS pass
    };

    explicit ScriptedFtpServer(QObject* parent = nullptr);
    ~ScriptedFtpServer() override;

    bool listen();  // 127.0.0.1, a free port
    quint16 port() const { return server_.serverPort(); }

    void setLogin(const QString& user, const QString& password);
    void setLogon(Logon logon, const QString& site = {});
    void setDirectory(const QString& dir) { directory_ = dir; }  // what CWD accepts
    void addFile(const QString& name, const QByteArray& content) { files_[name] = content; }
    void setListing(const QByteArray& raw) { listing_ = raw; hasListing_ = true; }
    void setGreeting(const QStringList& lines) { greeting_ = lines; }
    // The next `times` command lines starting with `prefix` (case-insensitive) get `reply` (lines
    // separated by "\n"; empty: no answer at all) instead of the normal one; times -1: every one.
    // With `close`, the server closes the control connection after the reply.
    void script(const QString& prefix, const QString& reply, int times = 1, bool close = false);
    // Command lines starting with `prefix` make the server drop the control connection.
    void dropOn(const QString& prefix) { dropPrefix_ = prefix; }
    // The address a 227 reply names (default 127.0.0.1). For another loopback address a trap
    // listener waits there on the same port and counts connections.
    void setPasvAddress(const QString& address) { pasvAddress_ = QHostAddress(address); }
    int trapConnections() const { return trapConnections_; }
    // Active mode: before the real data connection, one from this address that sends junk.
    void setRogueActiveSource(const QString& address) { rogueSource_ = QHostAddress(address); }
    // Transfers send this many bytes and then stall with the data connection open (-1: no stall).
    void setStallAfter(qint64 bytes) { stallAfter_ = bytes; }

    QStringList commands() const { return commands_; }
    void clearCommands() { commands_.clear(); }
    int sessions() const { return sessions_; }
    // Where the last PORT command asked the server to connect.
    QHostAddress lastPortAddress() const { return lastPortAddress_; }

private:
    struct Session;
    struct Scripted {
        QString prefix;
        QString reply;
        int times;
        bool close;
    };

    void onNewConnection();
    void onCommand(Session& s, const QString& line);
    bool scripted(Session& s, const QString& line);
    void handleLogon(Session& s, const QString& verb, const QString& arg);
    void handlePasv(Session& s);
    void handlePort(Session& s, const QString& arg);
    void startTransfer(Session& s, const QByteArray& content);
    void sendData(Session& s);
    void reply(Session& s, const QString& text);

    QTcpServer server_;
    std::vector<std::unique_ptr<Session>> live_;
    QString user_ = "user";
    QString password_ = "pass";
    Logon logon_ = Logon::Direct;
    QString site_;
    QString directory_ = "/pub";
    QMap<QString, QByteArray> files_;
    QByteArray listing_;
    bool hasListing_ = false;
    QStringList greeting_{"220 scripted FTP server ready"};
    std::vector<Scripted> scripts_;
    QString dropPrefix_;
    QHostAddress pasvAddress_{QHostAddress::LocalHost};
    QHostAddress rogueSource_;
    qint64 stallAfter_ = -1;
    int trapConnections_ = 0;
    QStringList commands_;
    int sessions_ = 0;
    QHostAddress lastPortAddress_;
};

}  // namespace net::testing
