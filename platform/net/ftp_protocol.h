// Wire-level pieces of the FTP client: reply framing, argument checks, PASV and PORT texts.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace net::ftp {

// True when text may travel as (part of) one command line: no CR, LF or NUL.
bool is_single_line(const QString& text);

struct Reply {
    int code = 0;
    QStringList lines;  // every line of the reply, without line ends
    QString last() const { return lines.isEmpty() ? QString() : lines.last(); }
    bool preliminary() const { return code >= 100 && code < 200; }
};

// Splits the control stream into replies. A line ends at LF (a CR before it is dropped); a
// multi-line reply runs from "ddd-" to the next line that starts with "ddd ".
class ReplyReader {
public:
    enum class Status { NeedMore, Ready, Bad };

    void feed(const QByteArray& bytes) { pending_ += bytes; }
    // Ready: *reply holds the next complete reply. Bad: the stream is not FTP (or oversized);
    // error() says why and the reader must not be fed further.
    Status next(Reply* reply);
    QString error() const { return error_; }
    void clear();

private:
    std::optional<QByteArray> takeLine();

    QByteArray pending_;
    Reply partial_;
    bool inMulti_ = false;
    QString error_;
};

// The port a 227 reply names ("227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)"). The address part
// is checked for form only: data connections go to the control peer whatever it says.
std::optional<quint16> pasv_port(const QString& line);

// "h1,h2,h3,h4,p1,p2" for a PORT command.
QByteArray port_argument(quint32 ipv4, quint16 port);

}  // namespace net::ftp
