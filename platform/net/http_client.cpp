/*
 * Runs one HTTP or HTTPS GET at a time through a QNetworkAccessManager. It reports the answer as
 * documentBegin(), documentData() blocks, documentEnd() and requestDone(). get() checks the URL
 * and headers, sets the proxy and raw headers and connects the reply. onMetaData() and
 * onReadyRead() forward status and body as they arrive, and onFinished() turns Qt's error into an
 * http_error code. A single-shot timer, restarted on every block, aborts a silent reply; cause_
 * tells onFinished() whether an abort came from abort() or from that timer.
 */
#include "platform/net/http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "platform/net/bounds.h"

namespace net {

using platform::Error;
using platform::Status;

namespace {

bool has_line_break(const QByteArray& text) {
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

}  // namespace

HttpClient::HttpClient(QObject* parent)
    : QObject(parent), manager_(new QNetworkAccessManager(this)), silence_(new QTimer(this)) {
    silence_->setSingleShot(true);
    connect(silence_, &QTimer::timeout, this, &HttpClient::onSilence);
}

HttpClient::~HttpClient() {
    if (reply_) {
        // Disconnecting first keeps the synchronous finished() of abort() from reaching
        // onFinished() while the client is being destroyed.
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
}

void HttpClient::setCredentials(const QString& user, const QString& password) {
    user_ = user;
    password_ = password;
}

void HttpClient::setHeader(const QByteArray& name, const QByteArray& value) {
    // Headers accumulate for every later request. A repeated name is set again in order, so its
    // last value wins.
    headers_.append(qMakePair(name, value));
}

QString HttpClient::documentName() const { return url_.fileName(); }

Status HttpClient::get() {
    if (reply_) return Error{0, "another HTTP request is outstanding"};
    if (!url_.isValid() || (url_.scheme() != "http" && url_.scheme() != "https")) {
        return Error{0, "not an http or https URL: " + url_.toString().toStdString()};
    }
    for (const auto& [name, value] : headers_) {
        // One bad header fails the whole get() before any reply exists.
        if (name.isEmpty() || has_line_break(name) || has_line_break(value)) {
            return Error{0, "request header holds CR, LF or NUL"};
        }
    }

    QNetworkProxy proxy(QNetworkProxy::NoProxy);
    if (!proxy_.host.isEmpty()) {
        proxy = QNetworkProxy(QNetworkProxy::HttpProxy, proxy_.host, proxy_.port, proxy_.user,
                              proxy_.password);
    }
    manager_->setProxy(proxy);

    QNetworkRequest request(url_);
    // Redirects are not followed: a 3xx answer reaches the caller as the document.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // The caller's headers are set after these, so a header of the same name replaces User-Agent,
    // Accept or Authorization.
    request.setRawHeader("User-Agent", agent_);
    if (!accept_.isEmpty()) request.setRawHeader("Accept", accept_);
    if (noCache_) {
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             QNetworkRequest::AlwaysNetwork);
        request.setRawHeader("Cache-Control", "no-cache");
        request.setRawHeader("Pragma", "no-cache");
    }
    if (!user_.isEmpty()) {
        request.setRawHeader("Authorization",
                             "Basic " + (user_ + ':' + password_).toUtf8().toBase64());
    }
    for (const auto& [name, value] : headers_) request.setRawHeader(name, value);

    // The previous request's results are reset before the new reply exists, since its handlers
    // read these fields.
    status_ = 0;
    reason_.clear();
    contentEncoding_.clear();
    begun_ = false;
    cause_ = 0;
    reply_ = manager_->get(request);
    reply_->setReadBufferSize(bounds::kReadBuffer);
    connect(reply_, &QNetworkReply::metaDataChanged, this, &HttpClient::onMetaData);
    connect(reply_, &QNetworkReply::readyRead, this, &HttpClient::onReadyRead);
    connect(reply_, &QNetworkReply::finished, this, &HttpClient::onFinished);
    // A timeout of 0 or less leaves the silence timer off.
    if (timeout_.count() > 0) silence_->start(timeout_);
    return Status::success();
}

void HttpClient::abort() {
    if (!reply_) return;
    cause_ = http_error::Aborted;
    reply_->abort();  // finished() follows at once
}

void HttpClient::onSilence() {
    if (!reply_) return;
    cause_ = http_error::Timeout;
    reply_->abort();
}

void HttpClient::onMetaData() {
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Only the first usable status is reported; later metadata changes are ignored.
    if (!status.isValid() || begun_) return;
    // A proxy's 407 is answered inside the manager; it is not the document.
    if (status.toInt() == 407 && !proxy_.host.isEmpty()) return;
    begun_ = true;
    status_ = status.toInt();
    reason_ = reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    contentEncoding_ = reply_->rawHeader("Content-Encoding").trimmed();
    emit documentBegin(status_);
}

void HttpClient::onReadyRead() {
    if (timeout_.count() > 0) silence_->start(timeout_);
    // Data can arrive before metaDataChanged; calling onMetaData() here lets documentBegin() come
    // before the first block when a status is known.
    if (!begun_) onMetaData();
    const QByteArray block = reply_->readAll();
    if (!block.isEmpty()) emit documentData(block);
}

void HttpClient::onFinished() {
    silence_->stop();
    // reply_ is cleared before any signal is emitted, so a requestDone() handler may start the
    // next get(). The old reply is only scheduled for deletion and stays readable for the rest of
    // this call.
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->disconnect(this);
    reply->deleteLater();

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A status that arrives only with finished() is reported here, before any remaining body.
    if (status.isValid() && !begun_ && status.toInt() != 407) {
        begun_ = true;
        status_ = status.toInt();
        reason_ = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        contentEncoding_ = reply->rawHeader("Content-Encoding").trimmed();
        emit documentBegin(status_);
    }
    // After abort() or a timeout the rest of the body is dropped.
    if (cause_ == 0 && begun_) {
        const QByteArray rest = reply->readAll();
        if (!rest.isEmpty()) emit documentData(rest);
    }

    int code = cause_;
    if (code == 0) {
        // The errors that stand for a 4xx or 5xx status still carry a complete answer; network
        // and proxy errors do not, and neither does an answer below 400 that ended in a
        // content or protocol error (a body that could not be decoded, for one).
        const bool statusError = error >= QNetworkReply::ContentAccessDenied && status_ >= 400;
        const bool answered = begun_ && (error == QNetworkReply::NoError || statusError);
        // A 404 comes with ContentNotFoundError, which lies in the ContentAccessDenied range, so
        // answered holds and the code stays Ok. A refused connection before any status gives
        // Transport, and a content or protocol error on a 200 gives Content.
        if (error == QNetworkReply::ProxyAuthenticationRequiredError) {
            code = http_error::ProxyAuth;
        } else if (!answered) {
            code = begun_ && error >= QNetworkReply::ContentAccessDenied ? http_error::Content
                                                                       : http_error::Transport;
        }
    }
    // Only a success emits documentEnd(). Failures carry the status reached so far and a reason
    // chosen by the cause.
    if (code == http_error::Ok) {
        emit documentEnd();
        emit requestDone(code, status_, reason_);
        return;
    }
    const QString why = code == http_error::Timeout ? QStringLiteral("request timed out")
                        : code == http_error::Aborted ? QStringLiteral("request aborted")
                                                      : reply->errorString();
    emit requestDone(code, status_, why);
}

}  // namespace net
