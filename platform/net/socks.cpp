/*
 * Drives one CONNECT through a SOCKS server as a state machine on stage_. start() checks field
 * sizes, resolves the target here only for SOCKS 4 with a name, and connects the socket to the
 * server; onConnected() sends the SOCKS 5 greeting or the SOCKS 4 request; onReadyRead() consumes
 * each answer by stage and sends the next message. Every path that ends goes through fail() or
 * succeed(), both of which disconnect the socket's signals from the connector and set Done.
 * Replies are read to their exact size, leaving whatever follows in the socket for the target
 * stream.
 */
#include "platform/net/socks.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QtEndian>

#include "platform/net/bounds.h"

namespace net {

namespace {

constexpr char kSocks4 = 4;
constexpr char kSocks5 = 5;
constexpr char kCmdConnect = 1;
constexpr unsigned char kSocks4Granted = 90;
constexpr char kAuthNone = 0;
constexpr char kAuthUserPass = 2;
constexpr unsigned char kAuthRefused = 0xff;
constexpr char kUserPassVersion = 1;
constexpr char kAtypIpv4 = 1;
constexpr char kAtypDomain = 3;
constexpr char kAtypIpv6 = 4;
// SOCKS 4 and 4A reply: VN, CD, DSTPORT, DSTIP.
constexpr qint64 kSocks4ReplySize = 8;

// Big-endian, as SOCKS puts ports on the wire: port 21 gives the bytes 0x00, 0x15.
void append_port(QByteArray& out, quint16 port) {
    out.append(static_cast<char>(port >> 8));
    out.append(static_cast<char>(port & 0xff));
}

void append_ipv4(QByteArray& out, quint32 ip) {
    for (int shift = 24; shift >= 0; shift -= 8) out.append(static_cast<char>((ip >> shift) & 0xff));
}

// Texts for the SOCKS 5 REP codes; any other code is shown by number.
QString socks5_reply_text(unsigned char rep) {
    switch (rep) {
    case 1: return "general SOCKS server failure";
    case 2: return "connection not allowed by ruleset";
    case 3: return "network unreachable";
    case 4: return "host unreachable";
    case 5: return "connection refused";
    case 6: return "TTL expired";
    case 7: return "command not supported";
    case 8: return "address type not supported";
    default: return QString("reply code %1").arg(rep);
    }
}

// Accepts only an IPv4 literal; names and IPv6 literals yield nullopt.
std::optional<quint32> ipv4_literal(const QString& host) {
    QHostAddress address;
    if (!address.setAddress(host) || address.protocol() != QAbstractSocket::IPv4Protocol) {
        return std::nullopt;
    }
    return address.toIPv4Address();
}

}  // namespace

SocksConnector::SocksConnector(QTcpSocket* socket, SocksSettings settings, QObject* parent)
    : QObject(parent), socket_(socket), settings_(std::move(settings)) {}

void SocksConnector::start(const QString& targetHost, quint16 targetPort) {
    targetHost_ = targetHost;
    targetPort_ = targetPort;
    // These fields go on the wire with a one-byte length or, for SOCKS 4, NUL-terminated, so a
    // field that is too long fails before the socket is touched.
    if (settings_.userCode.toUtf8().size() > bounds::kMaxSocksField ||
        settings_.password.toUtf8().size() > bounds::kMaxSocksField ||
        targetHost.toUtf8().size() > bounds::kMaxSocksField) {
        // Deferred so that the caller sees the result from the event loop, as for every other path.
        QMetaObject::invokeMethod(this, [this] { fail("SOCKS field longer than 255 bytes"); },
                                  Qt::QueuedConnection);
        return;
    }
    // Connected only after the size check, so the early failure path has no socket signals to
    // detach.
    connect(socket_, &QTcpSocket::connected, this, &SocksConnector::onConnected);
    connect(socket_, &QTcpSocket::readyRead, this, &SocksConnector::onReadyRead);
    connect(socket_, &QTcpSocket::errorOccurred, this, &SocksConnector::onSocketError);

    if (settings_.version == SocksVersion::V4) {
        // A literal needs no lookup; SOCKS 4 with a name resolves here before connecting, since
        // its request carries only an IPv4 address.
        if (auto ip = ipv4_literal(targetHost)) {
            targetIpv4_ = *ip;
        } else {
            stage_ = Stage::Resolving;
            lookupId_ = QHostInfo::lookupHost(targetHost, this, [this](const QHostInfo& info) {
                // Cleared first so that detach() no longer aborts a lookup that has already
                // answered.
                lookupId_ = -1;
                // The first IPv4 address wins; a name with only IPv6 addresses fails as "no IPv4
                // address".
                for (const QHostAddress& a : info.addresses()) {
                    if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                        onResolved(a.toIPv4Address(), {});
                        return;
                    }
                }
                onResolved(0, info.error() == QHostInfo::NoError ? "no IPv4 address"
                                                                  : info.errorString());
            });
            return;
        }
    }
    stage_ = Stage::Connecting;
    socket_->connectToHost(settings_.server, settings_.port);
}

void SocksConnector::onResolved(quint32 ipv4, const QString& error) {
    if (!error.isEmpty()) {
        fail("cannot resolve " + targetHost_ + " for SOCKS 4: " + error);
        return;
    }
    targetIpv4_ = ipv4;
    stage_ = Stage::Connecting;
    socket_->connectToHost(settings_.server, settings_.port);
}

void SocksConnector::onConnected() {
    // A connected signal outside the Connecting stage is ignored.
    if (stage_ != Stage::Connecting) return;
    if (settings_.version == SocksVersion::V5) {
        sendGreeting();
    } else {
        sendRequest();
    }
}

// Offers no authentication, plus user and password when a user name is set: 05 01 00 without a
// user, 05 02 00 02 with one.
void SocksConnector::sendGreeting() {
    stage_ = Stage::Greeting;
    QByteArray hello;
    hello.append(kSocks5);
    if (settings_.userCode.isEmpty()) {
        hello.append(char(1)).append(kAuthNone);
    } else {
        hello.append(char(2)).append(kAuthNone).append(kAuthUserPass);
    }
    socket_->write(hello);
}

// RFC 1929 sub-negotiation: version 1, then user and password each behind one length byte; start()
// has already refused fields over bounds::kMaxSocksField.
void SocksConnector::sendAuth() {
    stage_ = Stage::Auth;
    const QByteArray user = settings_.userCode.toUtf8();
    const QByteArray password = settings_.password.toUtf8();
    QByteArray auth;
    auth.append(kUserPassVersion);
    auth.append(static_cast<char>(user.size())).append(user);
    auth.append(static_cast<char>(password.size())).append(password);
    socket_->write(auth);
}

void SocksConnector::sendRequest() {
    stage_ = Stage::Request;
    QByteArray request;
    const QByteArray host = targetHost_.toUtf8();
    if (settings_.version == SocksVersion::V5) {
        request.append(kSocks5).append(kCmdConnect).append(char(0));
        QHostAddress literal;
        // An IPv4 literal goes as ATYP 1, an IPv6 literal as ATYP 4 with its 16 bytes, anything
        // else as a name: "example.org" port 21 gives 05 01 00 03 0b, the 11 name bytes, then 00
        // 15.
        if (literal.setAddress(targetHost_) && literal.protocol() == QAbstractSocket::IPv4Protocol) {
            request.append(kAtypIpv4);
            append_ipv4(request, literal.toIPv4Address());
        } else if (literal.protocol() == QAbstractSocket::IPv6Protocol) {
            request.append(kAtypIpv6);
            const Q_IPV6ADDR a = literal.toIPv6Address();
            request.append(reinterpret_cast<const char*>(a.c), 16);
        } else {
            request.append(kAtypDomain).append(static_cast<char>(host.size())).append(host);
        }
        append_port(request, targetPort_);
    } else {
        const QByteArray user = settings_.userCode.toUtf8();
        // SOCKS 4 fields end at NUL, so a NUL inside the user id or host name would cut it short.
        if (user.contains('\0') || host.contains('\0')) {
            fail("SOCKS 4 field holds NUL");
            return;
        }
        request.append(kSocks4).append(kCmdConnect);
        append_port(request, targetPort_);
        const auto literal = ipv4_literal(targetHost_);
        // Only 4A sends a name; plain SOCKS 4 sends targetIpv4_ resolved in start(), and either
        // version sends an IPv4 literal as it is.
        const bool byName = settings_.version == SocksVersion::V4A && !literal;
        // SOCKS 4A marks a name to resolve with the address 0.0.0.x, x non-zero.
        append_ipv4(request, byName ? 1u : (literal ? *literal : targetIpv4_));
        request.append(user).append('\0');
        if (byName) request.append(host).append('\0');
    }
    socket_->write(request);
}

void SocksConnector::onReadyRead() {
    switch (stage_) {
    case Stage::Greeting: {
        // Waits until the two-byte method choice has fully arrived; a later readyRead brings the
        // check back.
        if (socket_->bytesAvailable() < 2) return;
        const QByteArray answer = socket_->read(2);
        const auto method = static_cast<unsigned char>(answer[1]);
        if (answer[0] != kSocks5) return fail("not a SOCKS 5 server");
        if (method == kAuthNone) return sendRequest();
        // User and password are taken only when they were offered; a server choosing them unasked
        // ends, like any other method, in the unknown method failure.
        if (method == kAuthUserPass && !settings_.userCode.isEmpty()) return sendAuth();
        if (method == kAuthRefused) return fail("SOCKS server accepts none of our methods");
        return fail("SOCKS server chose an unknown method");
    }
    case Stage::Auth: {
        if (socket_->bytesAvailable() < 2) return;
        const QByteArray answer = socket_->read(2);
        if (answer[1] != 0) return fail("SOCKS server refused the user name and password");
        return sendRequest();
    }
    case Stage::Request: {
        const bool done = settings_.version == SocksVersion::V5 ? readSocks5Reply()
                                                                : readSocks4Reply();
        // The reader may have called fail(), which sets Done; succeed() follows only a complete
        // reply while the stage is still Request.
        if (done && stage_ == Stage::Request) succeed();
        return;
    }
    default:
        return;
    }
}

bool SocksConnector::readSocks4Reply() {
    // Nothing is consumed until all 8 bytes are there.
    if (socket_->bytesAvailable() < kSocks4ReplySize) return false;
    const QByteArray r = socket_->read(kSocks4ReplySize);
    const auto cd = static_cast<unsigned char>(r[1]);
    // The reply's version byte is 0, not 4; byte 1 holds the result code.
    if (r[0] != 0) {
        fail("not a SOCKS 4 server");
        return false;
    }
    if (cd != kSocks4Granted) {
        fail(QString("SOCKS 4 request refused (code %1)").arg(cd));
        return false;
    }
    boundPort_ = qFromBigEndian<quint16>(r.constData() + 2);
    boundHost_ = QHostAddress(qFromBigEndian<quint32>(r.constData() + 4)).toString();
    return true;
}

bool SocksConnector::readSocks5Reply() {
    // VER REP RSV ATYP, then the address (its length known from ATYP) and the port.
    const QByteArray head = socket_->peek(5);
    if (head.size() < 5) return false;
    if (head[0] != kSocks5) {
        fail("not a SOCKS 5 server");
        return false;
    }
    const auto rep = static_cast<unsigned char>(head[1]);
    if (rep != 0) {
        fail("SOCKS 5 request refused: " + socks5_reply_text(rep));
        return false;
    }
    qint64 addressSize = 0;
    switch (head[3]) {
    case kAtypIpv4: addressSize = 4; break;
    case kAtypIpv6: addressSize = 16; break;
    // For a name, byte 4 is its length: a 9-byte name gives addressSize 10 and total 4 + 10 + 2 =
    // 16.
    case kAtypDomain: addressSize = 1 + static_cast<unsigned char>(head[4]); break;
    default:
        fail("SOCKS 5 reply with an unknown address type");
        return false;
    }
    const qint64 total = 4 + addressSize + 2;
    // The whole reply is read in one go, so nothing beyond it is taken from the target stream.
    if (socket_->bytesAvailable() < total) return false;
    const QByteArray r = socket_->read(total);
    const char* address = r.constData() + 4;
    if (head[3] == kAtypIpv4) {
        boundHost_ = QHostAddress(qFromBigEndian<quint32>(address)).toString();
    } else if (head[3] == kAtypIpv6) {
        boundHost_ = QHostAddress(reinterpret_cast<const quint8*>(address)).toString();
    } else {
        boundHost_ = QString::fromUtf8(address + 1, addressSize - 1);
    }
    boundPort_ = qFromBigEndian<quint16>(r.constData() + 4 + addressSize);
    return true;
}

void SocksConnector::onSocketError() {
    // Errors after the end, or before start(), are not this connector's to report.
    if (stage_ == Stage::Done || stage_ == Stage::Idle) return;
    fail("SOCKS server " + settings_.server + ": " + socket_->errorString());
}

void SocksConnector::detach() {
    // Drops every connection from the socket to this connector, so the socket's later signals
    // reach only its next user.
    disconnect(socket_, nullptr, this, nullptr);
    if (lookupId_ >= 0) {
        QHostInfo::abortHostLookup(lookupId_);
        lookupId_ = -1;
    }
}

void SocksConnector::fail(const QString& reason) {
    // Detaching first keeps a signal raised by abort() from reaching onSocketError and failing a
    // second time.
    detach();
    stage_ = Stage::Done;
    socket_->abort();
    emit failed(reason);
}

void SocksConnector::succeed() {
    detach();
    stage_ = Stage::Done;
    emit established();
}

}  // namespace net
