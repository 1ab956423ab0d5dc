/*
 * Builds one warning mail from a settings section and the template it names, then either sends it
 * through the mail sender program or adds it to the message's journal. send_warning checks the
 * section, the recipient address, the template and the sender program in turn. It then renders the
 * template into a reserved .ATT body file: template_is_html reads the template once to decide on
 * escaping and rewinds it, and write_body reads it again, expanding placeholders and filling in
 * the tag lines. BodyFile owns the body file, so every return after the reservation deletes it.
 * The outcome tells the caller whether the mail carried the message whole.
 */
#include "engine/mail/send_warning.h"

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/paths.h"
#include "engine/base/programs.h"
#include "engine/base/report_log.h"
#include "engine/base/streams.h"
#include "engine/base/strings.h"
#include "engine/mail/warning_journal.h"
#include "engine/mail/warnings_lists.h"
#include "engine/base/work_names.h"
#include "platform/files.h"

namespace engine {

namespace {

using platform::TextStream;

// Buffer sizes of the section's keys (the values hold one character less).
constexpr std::size_t kEnabledBuffer = 100;
constexpr std::size_t kSubjectBuffer = 100;
constexpr std::size_t kFilenameBuffer = 260;

constexpr std::string_view kMailSender = "GARNOFEL.EXE";
constexpr std::string_view kHtmlExtension = ".HTM";
// The line that opens and closes each sending report.
const std::string kStarLine = std::string(59, '*') + "\n";

// The program name is appended to run_dir as it stands; no separator is added between them.
std::string mail_sender_path(const RunContext& run) {
    return run.run_dir + std::string(kMailSender);
}

// What writing the body found out.
struct BodyOutcome {
    bool html = false;                   // an HTML start line was met
    std::optional<bool> enclosed;        // set when a tag enclosed the message: all of it?
    std::optional<std::string> subject;  // the update notice's subject
};

// Whether a text line of the template starts HTML; the template is then read from its start
// again. Nothing when it cannot be read twice.
std::optional<bool> template_is_html(TextStream& in) {
    std::string line;
    bool html = false;
    // Only Text lines are tested, so a comment or tag line does not count; reading stops at the
    // first HTML start.
    while (!html && read_text_line(in, kTemplateLine, line))
        html = classify_template_line(line) == TemplateLine::Text && begins_html(line);
    // The rewind is needed because write_body reads the same stream from its first line; a read
    // error or a failed seek gives nothing, which send_warning reports as a template it cannot
    // open.
    if (in.failed() || !in.seek(0)) return std::nullopt;
    return html;
}

BodyOutcome write_body(TextStream& in, TextStream& body, const RunContext& run,
                       const Warning& warning, const WarningSources& sources, bool escape) {
    BodyOutcome outcome;
    MessageContext* msg = sources.message;
    std::string line;
    while (read_text_line(in, kTemplateLine, line)) {
        switch (classify_template_line(line)) {
        case TemplateLine::Comment: break;
        case TemplateLine::EnclosedMessage:
            // The tag writes something only when the message is being forwarded to the admin;
            // otherwise the line is dropped.
            if (msg && msg->content_mark == ContentMark::ForwardToAdmin) {
                const bool whole = write_enclosed_message(body, *msg);
                // Each tag ANDs into the result, so it is true only when every enclosure was
                // whole: with two tags, whole then cut, it ends false; with no enclosure it stays
                // empty.
                outcome.enclosed = outcome.enclosed.value_or(true) && whole;
            }
            break;
        case TemplateLine::RemovedList:
            if (msg) write_removed_list(body, msg->segments, escape);
            break;
        case TemplateLine::VirusList:
            // outcome.html reflects only the template lines read before this tag.
            if (msg) write_virus_list(body, run, *msg, outcome.html, escape);
            break;
        case TemplateLine::UpdateMessage:
            write_update_message(body, run, sources.update ? *sources.update : NewestUpdateFile{},
                                 escape);
            // Each update tag sets the subject again; the last one wins, and send_warning uses it
            // in place of the section's Subject.
            outcome.subject =
                update_notice_subject(run, sources.update ? *sources.update : NewestUpdateFile{});
            break;
        case TemplateLine::Text:
            outcome.html = outcome.html || begins_html(line);
            // Placeholders are HTML-escaped when template_is_html found an HTML start anywhere in
            // the template; each line gets its line end back.
            body.write(expand_placeholders(line, warning.values, escape) + "\n");
            break;
        }
    }
    return outcome;
}

// The address with control characters shown as '?', so that it stays on its report line.
std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

void report_sending(const RunContext& run, std::string_view to, std::string_view from,
                    std::string_view subject) {
    log_message(run, kStarLine);
    log_message(run, "Sending Warning Message...\n");
    log_message(run, "\tTo: %s\n", to);
    log_message(run, "\tFrom: %s\n", from);
    log_message(run, "\tSubject: %s\n", subject);
    log_message(run, kStarLine);
}

// The body file under its ".HTM" name; the ".ATT" name stays when the move fails.
void rename_to_html(BodyFile& body) {
    // The last four characters are cut, which are the ".ATT" of the reserved name, as long as
    // ".HTM".
    std::string html = body.path.substr(0, body.path.size() - kHtmlExtension.size());
    html += kHtmlExtension;
    // The path changes only when the move worked, so remove() deletes the file under whichever
    // name it has.
    if (platform::move_noreplace(body.path, html)) body.path = std::move(html);
}

// Whether the body of the template would enclose the message whole: the message is being
// forwarded, the template has the tag and the claimed file is there to be read.
bool would_enclose(TextStream& in, MessageContext& msg) {
    if (msg.content_mark != ContentMark::ForwardToAdmin) return false;
    std::string line;
    bool tag = false;
    // Reading stops at the first tag; the stream is not rewound, since the caller returns right
    // after.
    while (!tag && read_text_line(in, kTemplateLine, line))
        tag = classify_template_line(line) == TemplateLine::EnclosedMessage;
    const Segment* claimed = msg.segments.first_of(SegmentType::ClaimedFile);
    // The claimed-file segment must exist and name a regular file; without one nothing could be
    // enclosed.
    return tag && claimed && platform::is_regular_file(claimed->file);
}

// The rendered body goes into the message's journal, to be sent once the message is done.
WarningOutcome journal_body(const RunContext& run, WarningJournal& journal, OwedWarning warning,
                            const std::string& body_path) {
    // This default makes an unreadable body file fail the same way a failed journal add does.
    platform::Status added = platform::Error::from_errno("cannot read " + body_path, EIO);
    if (auto bytes = platform::read_whole_file(body_path)) {
        // The body bytes travel in the journal entry itself, so the body file can be deleted
        // afterwards.
        warning.body = std::move(*bytes);
        added = journal.add(warning);
    }
    if (!added) {
        log_message(run, "Unable to write Warning Message %s!\n", journal.path());
        report_last_error(run, added.error());
        return WarningOutcome::NotSent;
    }
    return WarningOutcome::Sent;
}

}  // namespace

void BodyFile::remove() {
    // A failed delete is ignored; clearing the path makes a second call, such as the destructor's
    // after an explicit remove(), do nothing.
    if (!path.empty()) (void)delete_file(path);
    path.clear();
}

WarningOutcome start_mail_sender(const RunContext& run, std::string_view from, std::string_view to,
                                 std::string_view subject, const std::string& body_path,
                                 const std::string& handed_mark) {
    platform::StartOptions options;
    options.created_file = handed_mark;
    const int code = run_program({mail_sender_path(run), std::string(from), std::string(to),
                                  std::string(subject), body_path, run.report.path},
                                 options);
    // The report log is its log too: the engine's next line opens it anew.
    run.report.written_by_someone_else();
    // A code of -1 is treated as a start that never happened; any other nonzero code is taken as
    // the sender's failure.
    if (code == -1) {
        log_message(run, "Unable to start GARNOFEL! Warning Message %s not sent.\n", subject);
        return WarningOutcome::SenderFailed;
    }
    if (code != 0) {
        log_message(run, "GARNOFEL did not send Warning Message %s (exit code %d).\n", subject,
                    code);
        return WarningOutcome::SenderFailed;
    }
    return WarningOutcome::Sent;
}

bool mail_address_acceptable(std::string_view address) {
    for (char c : address) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '"' || c == '\'' || c == ',') return false;
    }
    return true;
}

WarningOutcome send_warning(RunContext& run, const Warning& warning,
                            WarningSources sources) {
    // A missing Enabled key reads as "0", so a section must enable itself; any value beginning
    // with '0' disables it.
    const std::string enabled = read_setting(run, warning.section, "Enabled", "0", kEnabledBuffer);
    if (enabled.starts_with('0')) return WarningOutcome::Disabled;
    // The subject is read before the address check because the refusal report names it.
    std::string subject = read_setting(run, warning.section, "Subject", {}, kSubjectBuffer);
    if (warning.to_origin == AddressOrigin::Mail && !mail_address_acceptable(warning.to)) {
        log_message(run, "Not sending Warning Message %s to %s: an address from mail may not "
                         "hold control characters, quotes or commas.\n",
                    subject, printable(warning.to));
        return WarningOutcome::Refused;
    }

    const std::string path = template_path(
        run.run_dir, read_setting(run, warning.section, "Filename", {}, kFilenameBuffer));
    // A directory (an empty Filename names the run directory) is no template either.
    if (!platform::is_regular_file(path)) {
        log_message(run, "Unable to get Message Template File %s from Section %s!\n", path,
                    warning.section);
        return WarningOutcome::NotSent;
    }
    auto in = TextStream::open(path, TextStream::Mode::Read);
    if (!in) {
        log_message(run, "Unable to open Message Template File %s!\n", path);
        return WarningOutcome::NotSent;
    }
    const std::string from = "postmaster@" + run.host_domain;
    // The sender program is checked even when the warning will go to the journal or is owed
    // already, so a missing sender stops both.
    if (!platform::is_regular_file(mail_sender_path(run))) {
        log_message(run, "Unable to find GARNOFEL! Not sending Warning Message %s.\n", subject);
        return WarningOutcome::NotSent;
    }
    MessageContext* msg = sources.message;
    if (msg && msg->warnings_owed_already) {
        // The template is still read, only to learn whether the owed warning would carry the
        // message, so that the caller deletes it as before.
        const bool encloses = would_enclose(in.value(), *msg);
        log_message(run, "Warning Message %s already owed from an earlier run.\n", subject);
        return encloses ? WarningOutcome::SentWithMessage : WarningOutcome::Sent;
    }

    // Declared before the reservation so that every return below deletes the reserved body file
    // through the destructor.
    BodyFile body_file;
    auto reserved = reserve_work_file(run.names, run.work_dir, ".ATT");
    if (!reserved) {
        log_message(run, "Unable to create Warning Message %s!\n", run.work_dir);
        return WarningOutcome::NotSent;
    }
    body_file.path = reserved->path;
    TextStream body = TextStream::adopt(std::move(reserved->fd), platform::OwnPath(body_file.path));
    // A template without an HTML start gets no escaping; this call also rewinds the stream for
    // write_body.
    const std::optional<bool> escape = template_is_html(in.value());
    if (!escape) {
        log_message(run, "Unable to open Message Template File %s!\n", path);
        return WarningOutcome::NotSent;
    }
    const BodyOutcome outcome = write_body(in.value(), body, run, warning, sources, *escape);
    // template_read is taken first, and body.close() runs before it is tested, so the body file is
    // closed on both outcomes.
    const bool template_read = !in->failed() && in->close();
    if (!body.close() || !template_read) {
        log_message(run, "Unable to write Warning Message %s!\n", body_file.path);
        return WarningOutcome::NotSent;
    }
    if (outcome.subject) subject = *outcome.subject;

    // An empty recipient falls back to the postmaster sender address itself.
    const std::string to = warning.to.empty() ? from : std::string(warning.to);
    report_sending(run, to, from, subject);
    WarningOutcome sent;
    if (msg && msg->journal) {
        // Blanks are removed from the recipient list here as on the sender's command line; the
        // HTML flag is kept instead of renaming the file to .HTM.
        const OwedWarning owed{from, remove_blanks(to), subject, outcome.html, {}};
        sent = journal_body(run, *msg->journal, owed, body_file.path);
    } else {
        // The rename comes before the start, so the sender is handed the .HTM name.
        if (outcome.html) rename_to_html(body_file);
        sent = start_mail_sender(run, from, remove_blanks(to), subject, body_file.path);
    }
    // The body file is deleted on both paths; the journal holds its own copy of the bytes.
    body_file.remove();
    if (sent != WarningOutcome::Sent) return sent;
    // A mail counts as carrying the message only when every enclosure was whole; a journaled
    // warning qualifies too, since journal_body gives Sent.
    if (msg && outcome.enclosed.value_or(false)) return WarningOutcome::SentWithMessage;
    return WarningOutcome::Sent;
}

}  // namespace engine
