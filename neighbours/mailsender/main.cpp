// Garnofel.exe: the mail sender the scanning engine and the debug-information collector start,
// one start per mail.
//
//   Garnofel.exe <sender> <recipient list> <subject> <body file> <log file> [<file to attach>]
//
// The recipient list is comma-separated; an empty body file argument means no body. Every
// address is checked (arguments.h): one holding a control character, a quote, a comma or
// another character that changes an address list is refused, and nothing is sent.
//
// Reads:   the body file (whole, before anything is written; ".HTM" or a leading <html> tag
//          makes it HTML; a line "--VarnholtBoundary0" starts an enclosed message, body.h), the
//          file to attach (streamed), ownmail.key of its own directory (created when missing),
//          and the settings that name the delivery directory, the first that is set:
//            Garnofel.ini [Delivery] Directory (relative to the program directory), else
//            VARNHOLT.INI [General] AppPath + QUILLET.INI [Directories] LocalQ (the host's local
//            queue), else <program dir>/mailout (created); a named directory must exist.
// Writes:  one queue file QL<n>.MSG per recipient into the delivery directory: the envelope line
//          "X-QLRcpt-To: <recipient>", then From, To, Subject, Date, Message-ID, MIME-Version,
//          "X-Originator: Varnholt", "X-Varnholt-Proof: <hex>" (platform/ownmail.h) and the MIME
//          body (compose.h); and one line appended to the log file.
// Starts:  nothing.
// Exit:    0 delivered; 1 bad command line or refused address; 2 body or attachment cannot be
//          read; 3 not delivered (delivery directory, key or write failure). Every failure
//          prints one line on standard error and a "mail not sent" line to the log, and
//          delivers nothing (all queue files are written before the first is moved into place;
//          should a later move fail, the error says how many were delivered).

#include <sodium.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "neighbours/mailsender/arguments.h"
#include "neighbours/mailsender/body.h"
#include "neighbours/mailsender/compose.h"
#include "neighbours/mailsender/delivery.h"
#include "platform/files.h"
#include "platform/ownmail.h"
#include "platform/textstream.h"

namespace {

constexpr int kDelivered = 0;
constexpr int kBadArguments = 1;
constexpr int kUnreadableInput = 2;
constexpr int kNotDelivered = 3;
constexpr const char* kName = "Garnofel.exe";
constexpr const char* kUsage =
    "usage: Garnofel.exe <sender> <recipient list> <subject> <body file> <log file> [<attachment>]";

std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

std::string now_text() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// One line appended to the log file given on the command line (a failure to log is reported but
// does not undo a delivery).
void log_line(const std::string& log_path, const std::string& text) {
    if (log_path.empty()) return;
    auto log = platform::TextStream::open(log_path, platform::TextStream::Mode::Append);
    if (!log || !log->write(now_text() + " " + kName + ": " + printable(text) + "\n") ||
        !log->close())
        std::fprintf(stderr, "%s: cannot append to the log %s\n", kName, log_path.c_str());
}

int fail(int code, const std::string& log_path, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", kName, printable(text).c_str());
    log_line(log_path, "mail not sent: " + text);
    return code;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> raw(argv + (argc > 0 ? 1 : 0), argv + argc);
    const std::string log_path = raw.size() == 5 || raw.size() == 6 ? raw[4] : std::string();
    auto args = mailsender::parse_arguments(raw);
    if (!args) return fail(kBadArguments, log_path, args.error().text + "\n" + kUsage);

    auto body = mailsender::read_body(args->body_path);
    if (!body) return fail(kUnreadableInput, log_path, body.error().text);
    if (!args->attachment_path.empty() && !platform::is_regular_file(args->attachment_path))
        return fail(kUnreadableInput, log_path, "attachment " + args->attachment_path + " not found");

    if (sodium_init() < 0) return fail(kNotDelivered, log_path, "libsodium could not be initialised");
    const std::string program_dir = platform::executable_directory();
    auto key = platform::ownmail::load_or_create_key(program_dir);
    if (!key) return fail(kNotDelivered, log_path, key.error().text);
    auto directory = mailsender::delivery_directory(program_dir);
    if (!directory) return fail(kNotDelivered, log_path, directory.error().text);

    const mailsender::Stamp stamp = mailsender::make_stamp(args->sender);
    const mailsender::Mail mail = mailsender::compose(args.value(), body.value(), stamp, key.value());
    auto delivered = mailsender::deliver(mail, args->recipients, directory.value());
    if (!delivered) return fail(kNotDelivered, log_path, delivered.error().text);

    std::vector<std::string> names;
    for (const std::string& path : delivered.value())
        names.emplace_back(platform::file_name_part(path));
    log_line(log_path, "mail \"" + args->subject + "\" from " + args->sender + " to " +
                           joined(args->recipients) + " delivered to " + directory.value() +
                           " as " + joined(names) + " " + stamp.message_id);
    return kDelivered;
}
