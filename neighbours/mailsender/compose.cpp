/*
 * Builds the mail as head, an optional streamed attachment, and tail. make_stamp gives the date
 * and a Message-ID from the clock, the pid, random hex and the sender's domain. compose writes the
 * header with the own-mail marker and its proof over that ID and date. When there is no enclosed
 * message and no attachment, the text part follows directly. Otherwise it writes a multipart/mixed
 * body whose boundary choose_boundary makes sure no content line begins with. With an attachment,
 * the head ends at the attachment's blank line and the closing boundary goes into tail, so
 * delivery can write the base64 lines in between.
 */
#include "neighbours/mailsender/compose.h"

#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "neighbours/mailsender/bounds.h"
#include "neighbours/mailsender/encoding.h"
#include "platform/files.h"
#include "platform/names.h"

namespace mailsender {

namespace {

namespace ownmail = platform::ownmail;

constexpr std::string_view kFallbackDomain = "varnholt.invalid";
constexpr std::string_view kPreamble = "This is a multi-part message in MIME format.\r\n";
constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// sodium_bin2hex needs room for 2n digits plus a terminating NUL, which pop_back then drops; 8
// bytes give 16 hex digits.
std::string random_hex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                   raw.size());
    hex.pop_back();
    return hex;
}

// An empty domain fails, so a sender without '@' gets kFallbackDomain. So does a domain longer
// than kMaxMessageIdDomain, or one with any character other than letters, digits, '-' and '.'.
bool is_host_name(std::string_view d) {
    if (d.empty() || d.size() > kMaxMessageIdDomain || d.front() == '.' || d.back() == '.')
        return false;
    for (char c : d) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (const std::string& s : items) out += (out.empty() ? "" : std::string(sep)) + s;
    return out;
}

// The boundary of a multipart mail: ours, unless a line of the content already begins with it;
// then a random one that none does.
std::string choose_boundary(const Body& body) {
    auto clashes = [&](std::string_view b) {
        return holds_boundary_line(body.text, b) || holds_boundary_line(body.enclosed, b);
    };
    std::string boundary(kEngineBoundary);
    // The loop stops at the first boundary that no line starts with, or after kMaxBoundaryAttempts
    // random tries of kEngineBoundary, '_' and 24 hex digits.
    for (int i = 0; i < kMaxBoundaryAttempts && clashes(boundary); ++i)
        boundary = std::string(kEngineBoundary) + "_" + random_hex(12);
    return boundary;
}

// Header fields and encoded content of the text.
struct TextPart {
    std::string fields;
    std::string content;
};

// Text that fits 7bit is kept line by line, with each line ended by CR LF. Any longer line or
// 8-bit byte sends the whole part as quoted-printable. The charset is always declared as
// windows-1252.
TextPart text_part(const Body& body) {
    auto lines = split_lines(body.text);
    const bool plain = fits_7bit(lines);
    TextPart part;
    part.fields = std::string("Content-Type: ") + (body.html ? "text/html" : "text/plain") +
                  "; charset=\"windows-1252\"\r\n" +
                  "Content-Transfer-Encoding: " + (plain ? "7bit" : "quoted-printable") + "\r\n";
    if (plain) {
        for (std::string_view line : lines) part.content += std::string(line) + "\r\n";
    } else {
        part.content = quoted_printable(lines);
    }
    return part;
}

std::string enclosed_part(const Body& body) {
    std::string out;
    // The enclosed bytes already hold their own part header and blank line; only the line ends are
    // made CR LF.
    for (std::string_view line : split_lines(body.enclosed)) out += std::string(line) + "\r\n";
    return out;
}

// The attachment's name as a header parameter: its file name, with every byte that could end
// or escape the quoted value replaced.
std::string attachment_name(const std::string& path) {
    std::string name(platform::file_name_part(path));
    for (char& c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F || c == '"' || c == '\\') c = '_';
    }
    return name.empty() ? std::string("attachment") : name;
}

std::string attachment_fields(const std::string& path) {
    const std::string name = attachment_name(path);
    // Only the ".zip" suffix of the cleaned name chooses application/zip.
    const bool zip = name.size() >= 4 && platform::iequals(name.substr(name.size() - 4), ".zip");
    return std::string("Content-Type: ") + (zip ? "application/zip" : "application/octet-stream") +
           "; name=\"" + name + "\"\r\n" +
           "Content-Transfer-Encoding: base64\r\n" +
           "Content-Disposition: attachment; filename=\"" + name + "\"\r\n";
}

std::string main_header(const Arguments& args, const Stamp& stamp, const ownmail::Key& key) {
    std::string h;
    h += "From: " + args.sender + "\r\n";
    // Every recipient is listed in To, though each recipient gets a queue file of its own.
    h += "To: " + join(args.recipients, ", ") + "\r\n";
    h += "Subject: " + subject_value(args.subject) + "\r\n";
    h += "Date: " + stamp.date + "\r\n";
    h += "Message-ID: " + stamp.message_id + "\r\n";
    h += "MIME-Version: 1.0\r\n";
    h += std::string(ownmail::kMarkerLine) + "\r\n";
    // The proof is computed with the key over this Message-ID and this date, so the stamp must not
    // change after the header is built.
    h += ownmail::proof_line(key, stamp.message_id, stamp.date) + "\r\n";
    return h;
}

}  // namespace

std::string rfc5322_date(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_gmtoff is in seconds east of UTC. An offset of -19800 s gives -330 minutes, sign '-', and
    // "-0530".
    long offset = tm.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  kDays[static_cast<std::size_t>(tm.tm_wday)], tm.tm_mday,
                  kMonths[static_cast<std::size_t>(tm.tm_mon)], tm.tm_year + 1900, tm.tm_hour,
                  tm.tm_min, tm.tm_sec, sign, offset / 60, offset % 60);
    return text;
}

Stamp make_stamp(std::string_view sender) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y%m%d%H%M%S", &tm);
    auto at = sender.rfind('@');
    std::string_view domain = at == std::string_view::npos ? std::string_view{} : sender.substr(at + 1);
    if (!is_host_name(domain)) domain = kFallbackDomain;
    Stamp s;
    s.date = rfc5322_date(now);
    // The ID is "<" plus 14 date digits, ".", the pid, ".", 16 hex digits, "@", the domain and
    // ">". With a 7-digit pid and a 40-character domain it has 82 characters.
    s.message_id = "<" + std::string(when) + "." + std::to_string(::getpid()) + "." +
                   random_hex(8) + "@" + std::string(domain) + ">";
    return s;
}

Mail compose(const Arguments& args, const Body& body, const Stamp& stamp,
             const ownmail::Key& key) {
    Mail mail;
    mail.attachment_path = args.attachment_path;
    std::string& h = mail.head;
    h = main_header(args, stamp, key);

    // A plain mail with neither an enclosed message nor an attachment gets a single-part body with
    // no boundary.
    const bool multipart = body.has_enclosed || !mail.attachment_path.empty();
    if (!multipart) {
        TextPart text = text_part(body);
        h += text.fields + "\r\n" + text.content;
        return mail;
    }

    mail.boundary = choose_boundary(body);
    const std::string open = "--" + mail.boundary + "\r\n";
    h += "Content-Type: multipart/mixed; boundary=\"" + mail.boundary + "\"\r\n\r\n";
    h += kPreamble;
    // An empty text gets no part at all. A part that is present opens with a blank line after the
    // preamble, then the boundary line.
    if (!body.text.empty()) {
        TextPart text = text_part(body);
        h += "\r\n" + open + text.fields + "\r\n" + text.content;
    }
    if (body.has_enclosed) h += open + enclosed_part(body);
    std::string close = "--" + mail.boundary + "--\r\n";
    if (mail.attachment_path.empty()) {
        h += close;
    } else {
        // The head ends at the empty line after the attachment's fields, and the closing boundary
        // waits in tail until the base64 lines are written.
        h += open + attachment_fields(mail.attachment_path) + "\r\n";
        mail.tail = close;
    }
    return mail;
}

}  // namespace mailsender
