// A scripted HTTP/1.1 server on 127.0.0.1 for tests, usable as an origin server or as an HTTP proxy
// that insists on basic credentials. Answers come from a table of paths; every request is recorded.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QTcpServer>

namespace net::testing {

struct HttpAnswer {
    int status = 200;
    QByteArray reason = "OK";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Close the connection after this many body bytes (-1: send all). Content-Length still
    // announces the whole body, so the client sees a truncated answer.
    qint64 dropAfter = -1;
    bool stall = false;  // send the headers and then nothing
};

// An answer with the given status line and body, nothing else special.
inline HttpAnswer http_answer(int status, const QByteArray& reason, const QByteArray& body) {
    HttpAnswer a;
    a.status = status;
    a.reason = reason;
    a.body = body;
    return a;
}

struct HttpRecord {
    QByteArray method;
    QByteArray target;                   // as on the request line (absolute through a proxy)
    QMap<QByteArray, QByteArray> headers;  // names in lower case
};

class ScriptedHttpServer : public QObject {
    Q_OBJECT
public:
    explicit ScriptedHttpServer(QObject* parent = nullptr);
    bool listen();
    quint16 port() const { return server_.serverPort(); }

    // The answer for a path ("/dirlist.txt"); unknown paths get a 404 HTML page.
    void route(const QByteArray& path, const HttpAnswer& answer) { routes_[path] = answer; }
    // Act as a proxy: requests without "Proxy-Authorization: Basic <user:password>" get 407.
    void requireProxyLogin(const QByteArray& user, const QByteArray& password);

    QList<HttpRecord> requests() const { return requests_; }

private:
    void onNewConnection();
    void answer(class QTcpSocket* socket, const HttpRecord& record);

    QTcpServer server_;
    QMap<QByteArray, HttpAnswer> routes_;
    QByteArray proxyCredentials_;  // base64 of user:password; empty: not a proxy
    QList<HttpRecord> requests_;
};

}  // namespace net::testing
