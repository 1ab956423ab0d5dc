/*
 * Splits the FTP control stream into replies and builds or parses single command texts.
 * ReplyReader keeps unread bytes in pending_. takeLine() cuts one LF-ended line, and next() groups
 * lines into a Reply, holding a multi-line reply in partial_ while inMulti_ is set. The first
 * error is kept in error_ until clear().
 */
#include "platform/net/ftp_protocol.h"

#include <QRegularExpression>

#include "platform/net/bounds.h"

namespace net::ftp {

bool is_single_line(const QString& text) {
    for (QChar c : text) {
        if (c == u'\r' || c == u'\n' || c == u'\0') return false;
    }
    return true;
}

namespace {

// The code of a line that opens a reply ("ddd", "ddd text" or "ddd-text"), or -1.
int reply_code(const QByteArray& line, char* separator) {
    if (line.size() < 3) return -1;
    for (int i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return -1;
    }
    // The first digit must be 1 to 5, so codes run 100-599; "099 x" and "600 x" give -1.
    if (line[0] < '1' || line[0] > '5') return -1;
    *separator = line.size() > 3 ? line[3] : ' ';
    if (*separator != ' ' && *separator != '-') return -1;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

}  // namespace

std::optional<QByteArray> ReplyReader::takeLine() {
    const qsizetype end = pending_.indexOf('\n');
    if (end < 0) {
        // Without an LF, a partial line waits for more bytes until the buffer exceeds the bound.
        if (pending_.size() > bounds::kMaxReplyLine) error_ = "reply line too long";
        return std::nullopt;
    }
    if (end > bounds::kMaxReplyLine) {
        error_ = "reply line too long";
        return std::nullopt;
    }
    QByteArray line = pending_.left(end);
    pending_.remove(0, end + 1);
    if (line.endsWith('\r')) line.chop(1);
    return line;
}

ReplyReader::Status ReplyReader::next(Reply* reply) {
    while (error_.isEmpty()) {
        std::optional<QByteArray> line = takeLine();
        if (!line) break;
        char separator = 0;
        const int code = reply_code(*line, &separator);
        const QString text = QString::fromUtf8(*line);
        if (!inMulti_) {
            if (code < 0) {
                error_ = "not an FTP reply: " + text.left(80);
                break;
            }
            partial_ = Reply{code, {text}};
            if (separator == '-') {
                inMulti_ = true;
                continue;
            }
        } else {
            // Inside a multi-line reply, lines with no code are kept as text. Only the same code
            // followed by a space ends it: "230-a", "231 b", "230 c" form one 230 reply of three
            // lines.
            if (partial_.lines.size() >= bounds::kMaxReplyLines) {
                error_ = "multi-line reply too long";
                break;
            }
            partial_.lines.append(text);
            if (code != partial_.code || separator != ' ') continue;
            inMulti_ = false;
        }
        *reply = std::move(partial_);
        partial_ = Reply{};
        return Status::Ready;
    }
    // An error sticks: with error_ set the loop never runs again, so every later call returns Bad.
    return error_.isEmpty() ? Status::NeedMore : Status::Bad;
}

void ReplyReader::clear() {
    pending_.clear();
    partial_ = Reply{};
    inMulti_ = false;
    error_.clear();
}

std::optional<quint16> pasv_port(const QString& line) {
    static const QRegularExpression numbers(
        QStringLiteral("(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3})"));
    const QRegularExpressionMatch m = numbers.match(line);
    if (!m.hasMatch()) return std::nullopt;
    int values[6];
    for (int i = 0; i < 6; ++i) {
        values[i] = m.captured(i + 1).toInt();
        // The address numbers are checked for range only. "(10,0,0,1,19,137)" gives port
        // 19*256+137 = 5001.
        if (values[i] > 255) return std::nullopt;
    }
    const int port = values[4] * 256 + values[5];
    if (port == 0) return std::nullopt;
    return static_cast<quint16>(port);
}

QByteArray port_argument(quint32 ipv4, quint16 port) {
    return QByteArray::number((ipv4 >> 24) & 0xff) + ',' + QByteArray::number((ipv4 >> 16) & 0xff) +
           ',' + QByteArray::number((ipv4 >> 8) & 0xff) + ',' + QByteArray::number(ipv4 & 0xff) +
           ',' + QByteArray::number(port >> 8) + ',' + QByteArray::number(port & 0xff);
}

}  // namespace net::ftp
