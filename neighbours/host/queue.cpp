/*
 * Turns a submission into queue file text and writes it into a queue directory. The text is the
 * recipient header line, then either a whole message read from a file or one built here from
 * sender, recipient, subject and body, all with CR LF line ends. The write goes to a temporary
 * file, which is then moved to the next free queue file name.
 */
#include "neighbours/host/queue.h"

#include <unistd.h>

#include <atomic>
#include <ctime>

#include "neighbours/host/queue_names.h"
#include "neighbours/host/text.h"
#include "platform/files.h"

namespace host {

namespace {

constexpr std::string_view kDefaultBody = "This message was queued by the host stand-in.";
// Format of the Date header (RFC 5322, English names of the C locale).
constexpr const char* kDateFormat = "%a, %d %b %Y %H:%M:%S %z";

std::string date_header_value(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];  // holds kDateFormat's longest expansion
    const std::size_t n = std::strftime(text, sizeof text, kDateFormat, &local);
    return std::string(text, n);
}

// A name for the file while it is being written: not a queue file name, unique per writer.
std::string temporary_name(std::string_view queue_dir) {
    // The counter keeps names apart within one process, and the process id keeps them apart across
    // processes; the leading '~' keeps the name from parsing as a queue number.
    static std::atomic<unsigned> serial{0};
    return platform::join_path(
        queue_dir, "~QL" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".TMP");
}

platform::Result<std::string> read_input(const std::string& path) {
    auto text = platform::read_whole_file(path);
    if (!text) return platform::Error::from_errno("cannot read " + path);
    return std::move(*text);
}

// Header lines end in a bare LF here; queue_file_text converts the whole message to CR LF
// afterwards. The Message-ID joins the current time, the process id and `domain`.
platform::Result<std::string> built_message(const Submission& s, std::string_view domain) {
    if (s.from.empty()) return platform::Error{0, "a sender (--from) is needed"};
    std::string body(kDefaultBody);
    if (s.body_file) {
        auto text = read_input(*s.body_file);
        if (!text) return text.error();
        body = std::move(text.value());
    }
    const std::time_t now = std::time(nullptr);
    std::string header = "From: " + s.from + "\n" + "To: " + s.to + "\n" + "Subject: " + s.subject +
                         "\n" + "Date: " + date_header_value(now) + "\n" + "Message-ID: <" +
                         std::to_string(now) + "." + std::to_string(getpid()) + "@" +
                         std::string(domain) + ">\n" + "MIME-Version: 1.0\n" +
                         "Content-Type: text/plain; charset=us-ascii\n";
    return header + "\n" + body;
}

}  // namespace

platform::Result<std::string> queue_file_text(const Submission& s, std::string_view domain) {
    if (s.to.empty()) return platform::Error{0, "a recipient (--to) is needed"};
    // The recipient is checked even for an --eml message, since it is copied into the first line;
    // a line end in any of these fields would start a new header line.
    for (const std::string* field : {&s.from, &s.to, &s.subject})
        if (field->find_first_of("\r\n") != std::string::npos)
            return platform::Error{0, "a header value holds a line end: " + *field};
    platform::Result<std::string> message =
        s.eml_file ? read_input(*s.eml_file) : built_message(s, domain);
    if (!message) return message.error();
    return std::string(kRecipientHeader) + s.to + std::string(kLineEnd) + to_crlf(message.value());
}

platform::Result<std::string> queue_message(std::string_view queue_dir, std::string_view text) {
    if (!platform::is_directory(queue_dir))
        return platform::Error{ENOENT, "no queue directory " + std::string(queue_dir)};
    const std::string temporary = temporary_name(queue_dir);
    if (platform::Status s = platform::write_file_atomic(temporary, text); !s) return s.error();
    auto placed = place_as_queue_file(temporary, queue_dir);
    // A failed rename leaves the temporary file behind, so it is deleted and the queue holds no
    // partial message.
    if (!placed) platform::remove_file(temporary);
    return placed;
}

}  // namespace host
