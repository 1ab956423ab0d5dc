// HTTP GET over QNetworkAccessManager, one request at a time, optionally through an HTTP proxy
// with basic credentials. The body is handed on block by block as it arrives, whatever the
// status; the caller decides what a status means (the downloader keeps only 200).
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <chrono>

#include "platform/result.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace net {

// Codes of requestDone()'s error that say the request itself failed (no complete answer).
namespace http_error {
inline constexpr int Ok = 0;
inline constexpr int Transport = 2001;  // refused, host not found, dropped, proxy refused
inline constexpr int Timeout = 2002;    // nothing received for timeout()
inline constexpr int Aborted = 2003;    // abort() of the caller
inline constexpr int ProxyAuth = 2004;  // the proxy rejected the credentials
inline constexpr int Content = 2005;    // an answer below 400 whose body could not be read whole
                                        // (a content or protocol error of the client)
}  // namespace http_error

struct HttpProxy {
    QString host;  // empty: no proxy
    quint16 port = 80;
    QString user;
    QString password;  // never logged or displayed
};

class HttpClient : public QObject {
    Q_OBJECT
public:
    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    void setUrl(const QUrl& url) { url_ = url; }
    void setProxy(const HttpProxy& proxy) { proxy_ = proxy; }
    // Site login (basic); empty user: none.
    void setCredentials(const QString& user, const QString& password);
    void setAgent(const QByteArray& agent) { agent_ = agent; }
    void setAccept(const QByteArray& accept) { accept_ = accept; }
    // "Cache-Control: no-cache" and "Pragma: no-cache" on the request.
    void setNoCache(bool noCache) { noCache_ = noCache; }
    // Further request headers; a name or value holding CR or LF makes get() fail.
    void setHeader(const QByteArray& name, const QByteArray& value);
    // Longest silence of the peer before the request fails with http_error::Timeout; 0: none.
    void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

    QUrl url() const { return url_; }

    // Starts the GET. Fails, starting nothing, while a request is outstanding, for a URL that is
    // not http:// or https://, or for a header that holds CR or LF.
    platform::Status get();
    // Ends the outstanding request; requestDone(http_error::Aborted, ...) follows at once.
    void abort();
    bool busy() const { return reply_ != nullptr; }

    // The last part of the URL path ("dirlist.txt" of "http://h/a/dirlist.txt").
    QString documentName() const;
    int statusCode() const { return status_; }
    // The answer's Content-Encoding header as sent, empty when it sent none. A request header
    // "Accept-Encoding" of the caller turns the client's own decoding off, so the body then
    // arrives as sent.
    QByteArray contentEncoding() const { return contentEncoding_; }
    QString reasonPhrase() const { return reason_; }

signals:
    void documentBegin(int status);             // headers received
    void documentData(const QByteArray& block);  // one block of the body
    void documentEnd();                          // the body is complete (any status)
    // error: 0 when an answer arrived (status holds its code), else an http_error code with status
    // 0 or the status received before the failure. reason: the reason phrase or the error text.
    void requestDone(int error, int status, const QString& reason);

private:
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void onSilence();

    QNetworkAccessManager* manager_;
    QNetworkReply* reply_ = nullptr;
    QTimer* silence_;
    QUrl url_;
    HttpProxy proxy_;
    QString user_;
    QString password_;
    QByteArray agent_ = "Mozilla/3.0 (compatible)";
    QByteArray accept_ = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
    bool noCache_ = false;
    QList<QPair<QByteArray, QByteArray>> headers_;
    std::chrono::milliseconds timeout_{0};
    int status_ = 0;
    QString reason_;
    QByteArray contentEncoding_;
    bool begun_ = false;
    int cause_ = 0;  // http_error code of an end we caused (timeout, abort)
};

}  // namespace net
