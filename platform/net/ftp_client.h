// Event-driven FTP client (RFC 959) over QTcpSocket: one control connection, data connections in
// passive (PASV) or active (PORT) mode, optionally through a SOCKS 4, 4A or 5 server.
//
// The caller sets the properties, starts one request at a time and reacts to requestDone(); the
// next request is started from that handler. Every protocol line sent or received is reported
// through display() (the PASS argument masked), data transfers through progress(), and the end of
// the control connection through sessionClosed(). requestDone() and sessionClosed() always come
// from the event loop, never from inside a call of the caller (abort() excepted), so a handler
// may start the next request or wait; it must not delete the client (deleteLater() is fine).
// Commands travel as UTF-8; a file name set as bytes travels as those bytes.
//
// Hardening:
//  - an argument holding CR, LF or NUL is refused before anything is sent;
//  - data connections go to the control connection's peer (through SOCKS: a CONNECT to HostName),
//    never to the address a 227 reply names; in active mode only the control peer may connect;
//  - REST is sent after PORT/PASV, directly before RETR;
//  - local files are written under an exclusive flock, never through a symbolic link, and only
//    when they are regular files of our own user (see LocalSink); maxBytes() caps them.
//
// Library target: vh_net (Qt6::Core, Qt6::Network). Reusable test peers: vh_net_testpeers.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>

#include "platform/net/socks.h"
#include "platform/result.h"

namespace net {

// Requests, named after what the caller starts.
enum class FtpRequest {
    None,
    Open,        // control connection up to the server's greeting (220)
    User,        // "USER " + UserName; accepts 331 and 230
    Pass,        // "PASS " + PassWord; accepts 230 (nothing sent when USER got 230)
    Connect,     // Open, User and Pass as one request (Pass skipped after a 230 to USER)
    Cwd,         // "CWD " + HostDirName; accepts 200, 250, 257
    List,        // data connection, "NLST"; the data go to LocalFileName (or listing())
                 // as received
    Type,        // "TYPE I" (Binary) or "TYPE A"; accepts 200
    Size,        // "SIZE " + HostFileName; accepts 213, sizeResult() holds the number
    Get,         // data connection, "RETR " + HostFileName into LocalFileName, emptied once the
                 // server starts sending (a refused RETR leaves an existing file as it was)
    RestartGet,  // data connection, "REST " + local length (when > 0), "RETR ", appending
    Quote,       // one raw command line; accepts any 1xx, 2xx or 3xx reply
    Quit,        // "QUIT"; completes with 0 on any reply or on the server's close, and the
                 // session end (0) follows
    Abort,       // closes data and control connections at once; the session end follows
};

const char* to_string(FtpRequest request);

// Codes of requestDone() and sessionClosed() that are not reply codes (reply codes are 100-599).
namespace ftp_error {
inline constexpr int Ok = 0;
inline constexpr int Transport = 1001;  // connect failed, connection lost, SOCKS refused
inline constexpr int Timeout = 1002;    // connecting, or a transfer's end, ran past timeout()
inline constexpr int Protocol = 1003;   // malformed or oversized reply, unusable 227
inline constexpr int LocalFile = 1004;  // local file cannot be opened, locked or written
inline constexpr int TooLarge = 1005;   // the data went past maxBytes()
}  // namespace ftp_error

enum class FtpConnectionType { Direct, Socks4, Socks4A, Socks5 };

class FtpClient : public QObject {
    Q_OBJECT
public:
    explicit FtpClient(QObject* parent = nullptr);
    ~FtpClient() override;

    // Properties; read when a request starts.
    void setHostName(const QString& host) { hostName_ = host; }
    void setPort(quint16 port) { port_ = port; }
    void setUserName(const QString& user) { userName_ = user; }
    void setPassWord(const QString& password) { passWord_ = password; }
    void setHostDirName(const QString& dir) { hostDirName_ = dir; }
    void setHostFileName(const QString& name) { hostFileName_ = name.toUtf8(); }
    // The name exactly as a listing gave it, whatever its encoding.
    void setHostFileBytes(const QByteArray& name) { hostFileName_ = name; }
    void setLocalFileName(const QString& path) { localFileName_ = path.toLocal8Bit(); }
    // The local path as the file system spells it, byte for byte.
    void setLocalFilePath(const QByteArray& path) { localFileName_ = path; }
    void setBinary(bool binary) { binary_ = binary; }
    void setPassive(bool passive) { passive_ = passive; }  // SOCKS connections are always passive
    void setConnectionType(FtpConnectionType type) { connectionType_ = type; }
    void setSocksServer(const QString& host) { socks_.server = host; }
    void setSocksPort(quint16 port) { socks_.port = port; }
    void setSocksUserCode(const QString& user) { socks_.userCode = user; }
    void setSocksPassword(const QString& password) { socks_.password = password; }
    // Longest wait of waitUntilDone(), of a connection attempt (SOCKS handshake included) and for
    // the data to end once the server has confirmed a transfer. Replies to other commands are
    // not timed: the caller's watchdog covers a silent server.
    void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

    QString hostName() const { return hostName_; }
    quint16 port() const { return port_; }
    QString userName() const { return userName_; }
    QString hostDirName() const { return hostDirName_; }
    QString hostFileName() const { return QString::fromUtf8(hostFileName_); }
    QString localFileName() const { return QString::fromLocal8Bit(localFileName_); }
    bool binary() const { return binary_; }
    bool passive() const;
    FtpConnectionType connectionType() const { return connectionType_; }
    std::chrono::milliseconds timeout() const { return timeout_; }
    // Most bytes a List, Get or RestartGet may leave in its local file (a resume offset
    // included); one byte more fails the request with ftp_error::TooLarge, and what the file
    // holds then is the caller's to remove. 0: no limit. The in-memory listing keeps its own cap.
    void setMaxBytes(qint64 bytes) { maxBytes_ = bytes; }
    qint64 maxBytes() const { return maxBytes_; }

    // Requests. Each returns an error, and starts nothing, when another request is outstanding,
    // when the control connection is not in the state the request needs (open and connectToHost
    // need it closed, the others open), when an argument holds CR, LF or NUL, or when the local
    // file cannot be opened or is locked by someone else. Otherwise exactly one requestDone()
    // follows. A local file that a failed transfer created and left empty is removed.
    platform::Status open();
    platform::Status user();
    platform::Status pass();
    platform::Status connectToHost();  // Connect
    platform::Status cwd();
    platform::Status list();
    platform::Status type();
    platform::Status size();
    platform::Status get();
    platform::Status restartGet();
    platform::Status quote(const QString& line);
    platform::Status quit();
    // Closes everything now and drops every event still queued: no requestDone() for the request
    // it cuts off. sessionClosed(0) is emitted before abort() returns when the control connection
    // was being opened or open; after the connection closed nothing follows.
    void abort();

    // Runs a local event loop until the outstanding request (or the one just finished) has
    // completed and its events, the session end included, have been delivered; requests that the
    // handlers start meanwhile are not waited for. After timeout() the client aborts the
    // connection itself (sessionClosed(0)) and the call returns false.
    bool waitUntilDone();

    FtpRequest currentRequest() const { return current_; }
    bool connected() const;          // control connection being opened or open
    qint64 sizeResult() const { return sizeResult_; }  // number of the last 213; 0 before SIZE
    QString lastResponse() const { return lastResponse_; }  // last reply line, or the transport error
    int lastReplyCode() const { return lastReplyCode_; }
    QByteArray listing() const { return listing_; }  // NLST data when LocalFileName was empty

signals:
    // code: 0 when the request got a reply it accepts, else the reply code or an ftp_error code.
    void requestDone(net::FtpRequest request, int code);
    // display() and progress() are emitted directly from the socket handlers: their slots must
    // not wait (no waitUntilDone(), no nested event loop).
    // One line per command sent ("> USER x", PASS as "> PASS ****") and reply line received ("< 230 ok").
    void display(const QString& line);
    // Bytes of the local file so far during List, Get and RestartGet (resume offset included).
    void progress(qint64 bytes);
    // The control connection closed. 0 only after a Quit or abort() of the caller; otherwise 421
    // when the server announced it, or an ftp_error code. A failed request's requestDone() comes
    // first.
    void sessionClosed(int code);

private:
    struct Impl;
    friend struct Impl;

    QString hostName_;
    quint16 port_ = 21;
    QString userName_;
    QString passWord_;
    QString hostDirName_;
    QByteArray hostFileName_;
    QByteArray localFileName_;
    bool binary_ = true;
    bool passive_ = false;
    FtpConnectionType connectionType_ = FtpConnectionType::Direct;
    SocksSettings socks_;
    std::chrono::milliseconds timeout_{15000};
    qint64 maxBytes_ = 0;

    FtpRequest current_ = FtpRequest::None;
    qint64 sizeResult_ = 0;
    QString lastResponse_;
    int lastReplyCode_ = 0;
    QByteArray listing_;
    std::unique_ptr<Impl> d_;
};

}  // namespace net

Q_DECLARE_METATYPE(net::FtpRequest)
