/*
 * Implements a fake HTTP/1.1 server that reads each request head up to the blank line, records it,
 * and answers from a table of paths. The proxy login check comes before the route lookup. Every
 * answer carries Content-Length for the full body and Connection: close.
 */
#include "platform/net/tests/scripted_http_server.h"

#include <QTcpSocket>
#include <QUrl>

namespace net::testing {

namespace {

// Largest request head we read.
constexpr qsizetype kMaxHead = 64 * 1024;

}  // namespace

ScriptedHttpServer::ScriptedHttpServer(QObject* parent) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, &ScriptedHttpServer::onNewConnection);
}

bool ScriptedHttpServer::listen() { return server_.listen(QHostAddress::LocalHost, 0); }

void ScriptedHttpServer::requireProxyLogin(const QByteArray& user, const QByteArray& password) {
    // Kept in encoded form so answer can compare the header directly: user "u", password "p" give
    // "u:p", which encodes to "dTpw".
    proxyCredentials_ = (user + ':' + password).toBase64();
}

void ScriptedHttpServer::onNewConnection() {
    while (server_.hasPendingConnections()) {
        QTcpSocket* socket = server_.nextPendingConnection();
        // One buffer per connection across readyRead calls; each complete head found in it gets
        // its own answer.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            qsizetype end;
            while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
                // Split on LF only; trimmed and the header trims remove the CR.
                const QList<QByteArray> lines = buffer->left(end).split('\n');
                buffer->remove(0, end + 4);
                HttpRecord record;
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                record.method = first.value(0);
                record.target = first.value(1);
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    const qsizetype colon = lines[i].indexOf(':');
                    // Lines with no colon, or one at the start, are skipped; a repeated name keeps
                    // its last value.
                    if (colon <= 0) continue;
                    record.headers[lines[i].left(colon).trimmed().toLower()] =
                        lines[i].mid(colon + 1).trimmed();
                }
                requests_.append(record);
                answer(socket, record);
            }
            // Tested after all complete heads are consumed, so only an unfinished head above 64
            // KiB causes an abort.
            if (buffer->size() > kMaxHead) socket->abort();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void ScriptedHttpServer::answer(QTcpSocket* socket, const HttpRecord& record) {
    HttpAnswer a;
    const QByteArray path = record.target.startsWith('/')
                                ? record.target
                                : QUrl(QString::fromUtf8(record.target)).path().toUtf8();
    // With a login set, even known paths answer 407 unless the header matches exactly.
    if (!proxyCredentials_.isEmpty() &&
        record.headers.value("proxy-authorization") != "Basic " + proxyCredentials_) {
        a.status = 407;
        a.reason = "Proxy Authentication Required";
        a.headers.append(qMakePair(QByteArray("Proxy-Authenticate"), QByteArray("Basic realm=\"scripted\"")));
        a.body = "<HTML><BODY>proxy login needed</BODY></HTML>";
    } else if (routes_.contains(path)) {
        a = routes_[path];
    } else {
        a.status = 404;
        a.reason = "Not Found";
        a.body = "<HTML><BODY>404 Not Found</BODY></HTML>\r\n";
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + a.reason + "\r\n";
    head += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
    head += "Connection: close\r\n";
    for (const auto& [name, value] : a.headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    socket->write(head);
    // The head is sent, then no body, and the connection stays open.
    if (a.stall) return;
    // With dropAfter 5 and a 20-byte body, the client gets five bytes before the close.
    socket->write(a.dropAfter >= 0 ? a.body.left(a.dropAfter) : a.body);
    socket->disconnectFromHost();
}

}  // namespace net::testing
