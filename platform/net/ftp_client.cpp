#include "platform/net/ftp_client.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <deque>
#include <functional>

#include "platform/net/bounds.h"
#include "platform/net/ftp_protocol.h"
#include "platform/net/local_sink.h"

namespace net {

using platform::Error;
using platform::Status;

const char* to_string(FtpRequest request) {
    switch (request) {
    case FtpRequest::None: return "none";
    case FtpRequest::Open: return "open";
    case FtpRequest::User: return "user";
    case FtpRequest::Pass: return "pass";
    case FtpRequest::Connect: return "connect";
    case FtpRequest::Cwd: return "cwd";
    case FtpRequest::List: return "list";
    case FtpRequest::Type: return "type";
    case FtpRequest::Size: return "size";
    case FtpRequest::Get: return "get";
    case FtpRequest::RestartGet: return "restart get";
    case FtpRequest::Quote: return "quote";
    case FtpRequest::Quit: return "quit";
    case FtpRequest::Abort: return "abort";
    }
    return "?";
}

namespace {

// One exchange inside a request; a request is a short list of them.
enum class Phase { None, ControlConnect, Greeting, User, Pass, Cwd, Type, Size, Quote, Quit,
                   DataSetup, Rest, Transfer };

bool accepts(Phase phase, int code) {
    switch (phase) {
    case Phase::Greeting: return code == 220;
    case Phase::User: return code == 331 || code == 230;
    case Phase::Pass: return code == 230;
    case Phase::Cwd: return code == 200 || code == 250 || code == 257;
    case Phase::Type: return code == 200;
    case Phase::Size: return code == 213;
    case Phase::Quote: return code >= 100 && code < 400;
    case Phase::Quit: return code >= 200 && code < 300;
    case Phase::Rest: return code == 350;
    case Phase::Transfer: return code == 226 || code == 250;
    default: return false;
    }
}

// The number of a 213 reply ("213 1234").
std::optional<qint64> size_of(const QString& line) {
    bool ok = false;
    const qint64 n = line.mid(4).trimmed().toLongLong(&ok);
    if (!ok || n < 0) return std::nullopt;
    return n;
}

}  // namespace

struct FtpClient::Impl {
    explicit Impl(FtpClient* client) : q(client) {
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, q, [this] { onGuardExpired(); });
        QObject::connect(&control, &QTcpSocket::connected, q, [this] {
            if (!controlSocks) onControlConnected();  // through SOCKS this is only the SOCKS server
        });
        QObject::connect(&control, &QTcpSocket::readyRead, q, [this] { onControlReadyRead(); });
        QObject::connect(&control, &QTcpSocket::disconnected, q, [this] { onControlLost(); });
        QObject::connect(&control, &QTcpSocket::errorOccurred, q, [this] { onControlLost(); });
    }

    enum class Control { Closed, Connecting, Open };

    FtpClient* q;
    QTcpSocket control;
    std::unique_ptr<SocksConnector> controlSocks;
    ftp::ReplyReader reader;
    Control state = Control::Closed;
    bool loggedInByUser = false;  // USER answered 230: no PASS needed
    bool quitting = false;        // QUIT sent: the close is the one asked for
    int closingCode = 0;          // a 421 the server sent before closing

    Phase phase = Phase::None;
    std::deque<Phase> phases;

    // Data connection of the current transfer.
    std::unique_ptr<QTcpServer> listener;
    std::unique_ptr<QTcpSocket> data;
    std::unique_ptr<SocksConnector> dataSocks;
    bool dataEnded = false;
    bool finalOk = false;
    int pendingError = 0;  // failure noted while the server's final reply is still due
    QString pendingWhy;    // its reason, reported in place of that final reply
    LocalSink sink;
    QByteArray commandLine;

    QTimer guard;  // connection attempts and the end of a transfer

    // Queued delivery of requestDone/sessionClosed, so that handlers never run inside socket slots.
    quint64 generation = 0;
    quint64 nextTicket = 1;
    quint64 deliveredTicket = 0;
    quint64 requestSerial = 0;
    quint64 waitSerial = 0;
    quint64 waitTicket = 0;
    quint64 lastFinishTicket = 0;  // last event of the request that finished last
    QEventLoop* waitLoop = nullptr;

    // --- requests -------------------------------------------------------------------------

    // A request may start: none outstanding, and the control connection open (or closed, for
    // the requests that open it).
    Status ready(bool needOpen) const {
        if (q->current_ != FtpRequest::None) return Error{0, "another FTP request is outstanding"};
        if (needOpen && state != Control::Open) return Error{0, "the FTP control connection is not open"};
        if (!needOpen && state != Control::Closed) return Error{0, "the FTP control connection is open"};
        return Status::success();
    }

    Status start(FtpRequest request, std::initializer_list<Phase> list) {
        q->current_ = request;
        ++requestSerial;
        phases.assign(list.begin(), list.end());
        advance();
        return Status::success();
    }

    void advance() {
        if (phases.empty()) {
            finish(ftp_error::Ok);
            return;
        }
        phase = phases.front();
        phases.pop_front();
        enter(phase);
    }

    void enter(Phase p) {
        switch (p) {
        case Phase::ControlConnect: return connectControl();
        case Phase::Greeting: return;  // the greeting comes by itself
        case Phase::User: return send("USER", q->userName_);
        case Phase::Pass:
            if (loggedInByUser) return advance();
            return send("PASS", q->passWord_);
        case Phase::Cwd: return send("CWD", q->hostDirName_);
        case Phase::Type: return send("TYPE", q->binary_ ? "I" : "A");
        case Phase::Size: return send_bytes("SIZE", q->hostFileName_);
        case Phase::Quote: return sendLine(commandLine);
        case Phase::Quit:
            quitting = true;
            return send("QUIT", {});
        case Phase::DataSetup: return setUpData();
        case Phase::Rest:
            if (sink.offset() == 0) return advance();
            return send("REST", QString::number(sink.offset()));
        case Phase::Transfer: return sendLine(commandLine);
        case Phase::None: return;
        }
    }

    // --- control connection ---------------------------------------------------------------

    void connectControl() {
        state = Control::Connecting;
        reader.clear();
        loggedInByUser = false;
        quitting = false;
        closingCode = 0;
        q->lastResponse_.clear();
        q->lastReplyCode_ = 0;
        guard.start(q->timeout_);
        if (q->connectionType_ == FtpConnectionType::Direct) {
            controlSocks.reset();
            control.connectToHost(q->hostName_, q->port_);
            return;
        }
        controlSocks = std::make_unique<SocksConnector>(&control, socksSettings());
        QObject::connect(controlSocks.get(), &SocksConnector::established, q,
                         [this] { onControlConnected(); });
        QObject::connect(controlSocks.get(), &SocksConnector::failed, q,
                         [this](const QString& reason) { lose(ftp_error::Transport, reason); });
        controlSocks->start(q->hostName_, q->port_);
    }

    SocksSettings socksSettings() const {
        SocksSettings s = q->socks_;
        switch (q->connectionType_) {
        case FtpConnectionType::Socks4: s.version = SocksVersion::V4; break;
        case FtpConnectionType::Socks4A: s.version = SocksVersion::V4A; break;
        default: s.version = SocksVersion::V5; break;
        }
        return s;
    }

    bool socksPending() const { return controlSocks && state == Control::Connecting; }

    void onControlConnected() {
        // Through SOCKS the socket's own connected() only reaches the SOCKS server.
        if (state != Control::Connecting || phase != Phase::ControlConnect) return;
        guard.stop();
        state = Control::Open;
        advance();
        if (control.bytesAvailable() > 0) onControlReadyRead();
    }

    void onControlReadyRead() {
        if (state != Control::Open) return;
        reader.feed(control.readAll());
        ftp::Reply reply;
        for (;;) {
            const auto status = reader.next(&reply);
            if (status == ftp::ReplyReader::Status::NeedMore) return;
            if (status == ftp::ReplyReader::Status::Bad) {
                lose(ftp_error::Protocol, reader.error());
                return;
            }
            const quint64 gen = generation;
            onReply(reply);
            if (gen != generation || state != Control::Open) return;
        }
    }

    void onControlLost() {
        if (state == Control::Closed) return;
        if (socksPending()) return;  // the connector reports its own failure
        if (quitting) {
            lose(ftp_error::Ok, {});
            return;
        }
        lose(closingCode ? closingCode : ftp_error::Transport,
             closingCode ? QString() : "control connection: " + control.errorString());
    }

    // The control connection is gone (or must go): the outstanding request ends with code, then
    // the session.
    void lose(int code, const QString& why) {
        if (state == Control::Closed && q->current_ == FtpRequest::None) return;
        if (!why.isEmpty()) q->lastResponse_ = why;
        const int requestCode = quitting && q->current_ == FtpRequest::Quit ? ftp_error::Ok : code;
        const int sessionCode = quitting ? ftp_error::Ok : code;
        state = Control::Closed;
        guard.stop();
        dropControl();
        if (q->current_ != FtpRequest::None) {
            finish(requestCode, true, sessionCode);
        } else {
            closeData(false);
            enqueue([this, sessionCode] { emit q->sessionClosed(sessionCode); });
        }
    }

    // The connector first (deferred: this may run inside its own signal), so that closing the
    // socket reaches no handshake handler.
    void dropControl() {
        if (controlSocks) {
            controlSocks->disconnect(q);
            controlSocks.release()->deleteLater();
        }
        control.abort();
    }

    void send(const char* verb, const QString& argument) { send_bytes(verb, argument.toUtf8()); }

    void send_bytes(const char* verb, const QByteArray& argument) {
        QByteArray line = verb;
        if (!argument.isEmpty()) line += ' ' + argument;
        sendLine(line);
    }

    void sendLine(const QByteArray& line) {
        const bool secret = line.left(5).toUpper() == "PASS " || line.toUpper() == "PASS";
        emit q->display("> " + (secret ? QStringLiteral("PASS ****") : QString::fromUtf8(line)));
        control.write(line + "\r\n");
    }

    // --- replies --------------------------------------------------------------------------

    void onReply(const ftp::Reply& reply) {
        for (const QString& line : reply.lines) emit q->display("< " + line);
        q->lastResponse_ = reply.last();
        q->lastReplyCode_ = reply.code;
        if (reply.code == 421) closingCode = 421;
        if (reply.preliminary()) {
            if (phase == Phase::Transfer) startWriting();
            return;
        }
        switch (phase) {
        case Phase::None:
        case Phase::ControlConnect:
            return;  // unsolicited; kept as the last reply only
        case Phase::Greeting:
            if (reply.code != 220) return lose(reply.code, {});
            return advance();
        case Phase::User:
            loggedInByUser = reply.code == 230;
            break;
        case Phase::Size:
            if (reply.code == 213) {
                const auto n = size_of(reply.last());
                if (!n) return finish(ftp_error::Protocol);
                q->sizeResult_ = *n;
            }
            break;
        case Phase::Quit:
            return lose(ftp_error::Ok, {});
        case Phase::DataSetup:
            return onDataSetupReply(reply);
        case Phase::Transfer:
            return onTransferReply(reply.code);
        default:
            break;
        }
        if (accepts(phase, reply.code)) return advance();
        finish(reply.code);
    }

    // --- data connection ------------------------------------------------------------------

    void setUpData() {
        dataEnded = false;
        finalOk = false;
        pendingError = 0;
        if (q->passive()) {
            send("PASV", {});
            return;
        }
        const QHostAddress local = control.localAddress();
        bool isV4 = false;
        const quint32 ipv4 = local.toIPv4Address(&isV4);
        if (!isV4) {
            q->lastResponse_ = "active mode needs an IPv4 control connection";
            return finish(ftp_error::Protocol);
        }
        listener = std::make_unique<QTcpServer>();
        if (!listener->listen(local, 0)) {
            q->lastResponse_ = "cannot listen for the data connection: " + listener->errorString();
            return finish(ftp_error::Transport);
        }
        QObject::connect(listener.get(), &QTcpServer::newConnection, q, [this] { onDataAccepted(); });
        sendLine("PORT " + ftp::port_argument(ipv4, listener->serverPort()));
    }

    void onDataSetupReply(const ftp::Reply& reply) {
        if (!q->passive()) {
            if (reply.code == 200) return advance();
            return finish(reply.code);
        }
        if (reply.code != 227) return finish(reply.code);
        const auto port = ftp::pasv_port(reply.last());
        if (!port) {
            q->lastResponse_ = "unusable 227 reply: " + reply.last();
            return finish(ftp_error::Protocol);
        }
        connectData(*port);
    }

    // Passive: to the control peer (or through SOCKS to HostName), whatever address 227 named.
    void connectData(quint16 port) {
        data = std::make_unique<QTcpSocket>();
        guard.start(q->timeout_);
        if (q->connectionType_ == FtpConnectionType::Direct) {
            hookData();
            QObject::connect(data.get(), &QTcpSocket::connected, q, [this] { onDataConnected(); });
            data->connectToHost(control.peerAddress(), port);
            return;
        }
        dataSocks = std::make_unique<SocksConnector>(data.get(), socksSettings());
        QObject::connect(dataSocks.get(), &SocksConnector::established, q, [this] {
            hookData();
            onDataConnected();
            if (data && data->bytesAvailable() > 0) onDataReadyRead();
        });
        QObject::connect(dataSocks.get(), &SocksConnector::failed, q, [this](const QString& why) {
            dataFailed(ftp_error::Transport, "data connection: " + why);
        });
        dataSocks->start(q->hostName_, port);
    }

    void onDataConnected() {
        if (phase != Phase::DataSetup) return;
        guard.stop();
        advance();
    }

    // Active: only the control peer may connect; anyone else is dropped.
    void onDataAccepted() {
        while (listener && listener->hasPendingConnections()) {
            QTcpSocket* incoming = listener->nextPendingConnection();
            const bool fromPeer = incoming->peerAddress().isEqual(
                control.peerAddress(), QHostAddress::ConvertV4MappedToIPv4);
            if (data || !fromPeer) {
                emit q->display("data connection from " + incoming->peerAddress().toString() +
                                " refused");
                incoming->abort();
                incoming->deleteLater();
                continue;
            }
            incoming->setParent(nullptr);
            data.reset(incoming);
            hookData();
            listener->close();
            if (data->bytesAvailable() > 0) onDataReadyRead();
        }
    }

    void hookData() {
        data->setReadBufferSize(bounds::kReadBuffer);
        QObject::connect(data.get(), &QTcpSocket::readyRead, q, [this] { onDataReadyRead(); });
        QObject::connect(data.get(), &QTcpSocket::disconnected, q, [this] { onDataEnded(); });
        QObject::connect(data.get(), &QTcpSocket::errorOccurred, q,
                         [this](QAbstractSocket::SocketError e) {
                             if (e == QAbstractSocket::RemoteHostClosedError) return onDataEnded();
                             dataFailed(ftp_error::Transport,
                                        "data connection: " + (data ? data->errorString() : QString()));
                         });
    }

    void onDataReadyRead() {
        while (data && data->bytesAvailable() > 0) {
            const QByteArray block = data->read(bounds::kDataBlock);
            if (Status s = sink.write(block); !s) {
                const bool memory = q->localFileName_.isEmpty();
                const int code = memory           ? ftp_error::Protocol
                                 : sink.overLimit() ? ftp_error::TooLarge
                                                    : ftp_error::LocalFile;
                return dataFailed(code, QString::fromStdString(s.error().text));
            }
            emit q->progress(sink.offset() + sink.written());
        }
    }

    void onDataEnded() {
        if (!data || dataEnded) return;
        onDataReadyRead();
        if (!data) return;
        dataEnded = true;
        if (phase == Phase::Transfer) settleTransfer();
    }

    void startWriting() {
        if (Status s = sink.begin(); !s) {
            dataFailed(ftp_error::LocalFile, QString::fromStdString(s.error().text));
        }
    }

    // A failure of the data side: before the transfer command, the request ends now; after it,
    // the server's final reply is still awaited so the control stream stays in step.
    void dataFailed(int code, const QString& why) {
        q->lastResponse_ = why;
        if (phase != Phase::Transfer) return finish(code);
        pendingError = code;
        pendingWhy = why;
        dropDataSockets();
        if (finalOk) return finish(code);
        guard.start(q->timeout_);
    }

    // The failure noted on the data side ends the request, with its own reason.
    void finishPending() {
        q->lastResponse_ = pendingWhy;
        finish(pendingError);
    }

    void onTransferReply(int code) {
        if (pendingError) return finishPending();
        if (!accepts(Phase::Transfer, code)) return finish(code);
        startWriting();
        finalOk = true;
        settleTransfer();
    }

    void settleTransfer() {
        if (!finalOk) return;
        if (pendingError) return finishPending();
        if (dataEnded) return finish(ftp_error::Ok);
        // Active mode: the server connects before it reports the transfer's end, so a data
        // connection not taken by now never comes (it was reset before it could be read).
        if (!data && listener) {
            if (listener->waitForNewConnection(0)) onDataAccepted();
            if (!data)
                return dataFailed(ftp_error::Transport,
                                  "data connection: none came before the transfer's end");
        }
        guard.start(q->timeout_);  // the final reply came first; the data must end soon
    }

    void dropDataSockets() {
        if (dataSocks) {
            dataSocks->disconnect(q);
            dataSocks.release()->deleteLater();
        }
        if (data) {
            data->disconnect(q);
            data->abort();
            data.release()->deleteLater();
        }
        if (listener) {
            listener->close();
            listener.release()->deleteLater();
        }
    }

    void closeData(bool failed) {
        dropDataSockets();
        sink.close(failed);
    }

    void onGuardExpired() {
        const bool connecting = phase == Phase::ControlConnect;
        lose(ftp_error::Timeout, connecting ? "connection timed out" : "data transfer timed out");
    }

    // --- completion -----------------------------------------------------------------------

    void finish(int code, bool closeSession = false, int sessionCode = 0) {
        guard.stop();
        closeData(code != ftp_error::Ok);
        const FtpRequest request = q->current_;
        const quint64 serial = requestSerial;
        q->current_ = FtpRequest::None;
        phase = Phase::None;
        phases.clear();
        enqueue([this, request, code] { emit q->requestDone(request, code); });
        if (closeSession) enqueue([this, sessionCode] { emit q->sessionClosed(sessionCode); });
        lastFinishTicket = nextTicket - 1;
        if (serial == waitSerial) waitTicket = lastFinishTicket;
    }

    void enqueue(std::function<void()> emitter) {
        const quint64 gen = generation;
        const quint64 ticket = nextTicket++;
        QMetaObject::invokeMethod(
            q,
            [this, gen, ticket, emitter = std::move(emitter)] {
                if (gen != generation) return;
                deliveredTicket = ticket;
                QPointer<FtpClient> alive(q);
                emitter();
                if (alive && waitLoop && waitTicket && deliveredTicket >= waitTicket) waitLoop->quit();
            },
            Qt::QueuedConnection);
    }

    void abortAll() {
        ++generation;  // drops every event still queued
        guard.stop();
        const bool wasOpen = state != Control::Closed;
        state = Control::Closed;
        dropControl();
        closeData(true);
        q->current_ = FtpRequest::None;
        phase = Phase::None;
        phases.clear();
        if (waitLoop) waitLoop->quit();
        if (wasOpen) emit q->sessionClosed(ftp_error::Ok);
    }
};

FtpClient::FtpClient(QObject* parent) : QObject(parent), d_(std::make_unique<Impl>(this)) {
    qRegisterMetaType<net::FtpRequest>();
}

FtpClient::~FtpClient() {
    ++d_->generation;
    d_->state = Impl::Control::Closed;
    d_->control.disconnect(this);
    if (d_->controlSocks) d_->controlSocks->disconnect(this);
    d_->dropDataSockets();
}

bool FtpClient::passive() const {
    return passive_ || connectionType_ != FtpConnectionType::Direct;
}

bool FtpClient::connected() const { return d_->state != Impl::Control::Closed; }

namespace {

Status refuse(const char* what) { return Error{0, what}; }

// The refusal of a value that would end the command line early.
Status breaks_the_line(const char* what) {
    std::string text(what);
    text += " holds CR, LF or NUL";
    return Error{0, std::move(text)};
}

Status check_line(const QString& text, const char* what) {
    if (ftp::is_single_line(text)) return Status::success();
    return breaks_the_line(what);
}

Status check_line(const QByteArray& bytes, const char* what) {
    if (!bytes.contains('\r') && !bytes.contains('\n') && !bytes.contains('\0'))
        return Status::success();
    return breaks_the_line(what);
}

}  // namespace


Status FtpClient::open() {
    if (Status s = d_->ready(false); !s) return s;
    if (Status s = check_line(hostName_, "host name"); !s) return s;
    return d_->start(FtpRequest::Open, {Phase::ControlConnect, Phase::Greeting});
}

Status FtpClient::connectToHost() {
    if (Status s = d_->ready(false); !s) return s;
    for (auto [text, what] : {std::pair{&hostName_, "host name"}, {&userName_, "user name"},
                              {&passWord_, "password"}}) {
        if (Status s = check_line(*text, what); !s) return s;
    }
    return d_->start(FtpRequest::Connect,
                     {Phase::ControlConnect, Phase::Greeting, Phase::User, Phase::Pass});
}

Status FtpClient::user() {
    if (Status s = d_->ready(true); !s) return s;
    if (Status s = check_line(userName_, "user name"); !s) return s;
    return d_->start(FtpRequest::User, {Phase::User});
}

Status FtpClient::pass() {
    if (Status s = d_->ready(true); !s) return s;
    if (Status s = check_line(passWord_, "password"); !s) return s;
    return d_->start(FtpRequest::Pass, {Phase::Pass});
}

Status FtpClient::cwd() {
    if (Status s = d_->ready(true); !s) return s;
    if (hostDirName_.isEmpty()) return refuse("no directory to change to");
    if (Status s = check_line(hostDirName_, "directory name"); !s) return s;
    return d_->start(FtpRequest::Cwd, {Phase::Cwd});
}

Status FtpClient::type() {
    if (Status s = d_->ready(true); !s) return s;
    return d_->start(FtpRequest::Type, {Phase::Type});
}

Status FtpClient::size() {
    if (Status s = d_->ready(true); !s) return s;
    if (hostFileName_.isEmpty()) return refuse("no file name to ask the size of");
    if (Status s = check_line(hostFileName_, "file name"); !s) return s;
    sizeResult_ = 0;
    return d_->start(FtpRequest::Size, {Phase::Size});
}

Status FtpClient::quote(const QString& line) {
    if (Status s = d_->ready(true); !s) return s;
    if (line.isEmpty()) return refuse("empty command line");
    if (Status s = check_line(line, "command line"); !s) return s;
    d_->commandLine = line.toUtf8();
    return d_->start(FtpRequest::Quote, {Phase::Quote});
}

Status FtpClient::quit() {
    if (Status s = d_->ready(true); !s) return s;
    return d_->start(FtpRequest::Quit, {Phase::Quit});
}

Status FtpClient::list() {
    if (Status s = d_->ready(true); !s) return s;
    if (Status s = check_line(hostFileName_, "file name"); !s) return s;
    if (localFileName_.isEmpty()) {
        d_->sink.openMemory(&listing_, bounds::kMaxListingBytes);
    } else if (Status s = d_->sink.openFile(localFileName_, LocalSink::Mode::Replace); !s) {
        lastResponse_ = QString::fromStdString(s.error().text);
        return s;
    } else {
        d_->sink.setLimit(maxBytes_);
    }
    d_->commandLine = hostFileName_.isEmpty() ? QByteArray("NLST") : "NLST " + hostFileName_;
    return d_->start(FtpRequest::List, {Phase::DataSetup, Phase::Transfer});
}

Status FtpClient::get() {
    if (Status s = d_->ready(true); !s) return s;
    if (hostFileName_.isEmpty()) return refuse("no file name to fetch");
    if (localFileName_.isEmpty()) return refuse("no local file to fetch into");
    if (Status s = check_line(hostFileName_, "file name"); !s) return s;
    if (Status s = d_->sink.openFile(localFileName_, LocalSink::Mode::Replace); !s) {
        lastResponse_ = QString::fromStdString(s.error().text);
        return s;
    }
    d_->sink.setLimit(maxBytes_);
    d_->commandLine = "RETR " + hostFileName_;
    return d_->start(FtpRequest::Get, {Phase::DataSetup, Phase::Transfer});
}

Status FtpClient::restartGet() {
    if (Status s = d_->ready(true); !s) return s;
    if (hostFileName_.isEmpty()) return refuse("no file name to fetch");
    if (localFileName_.isEmpty()) return refuse("no local file to fetch into");
    if (Status s = check_line(hostFileName_, "file name"); !s) return s;
    if (Status s = d_->sink.openFile(localFileName_, LocalSink::Mode::Append); !s) {
        lastResponse_ = QString::fromStdString(s.error().text);
        return s;
    }
    d_->sink.setLimit(maxBytes_);
    d_->commandLine = "RETR " + hostFileName_;
    return d_->start(FtpRequest::RestartGet, {Phase::DataSetup, Phase::Rest, Phase::Transfer});
}

void FtpClient::abort() { d_->abortAll(); }

bool FtpClient::waitUntilDone() {
    const bool finished = current_ == FtpRequest::None;
    if (finished && d_->deliveredTicket >= d_->lastFinishTicket) return true;
    QEventLoop loop;
    QEventLoop* outer = d_->waitLoop;
    d_->waitLoop = &loop;
    d_->waitSerial = finished ? 0 : d_->requestSerial;
    d_->waitTicket = finished ? d_->lastFinishTicket : 0;
    bool timedOut = false;
    QTimer::singleShot(timeout_, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    loop.exec();
    d_->waitLoop = outer;
    d_->waitSerial = 0;
    d_->waitTicket = 0;
    if (timedOut) {
        lastResponse_ = "request timed out";
        abort();
        return false;
    }
    return true;
}

}  // namespace net
