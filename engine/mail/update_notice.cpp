#include "engine/mail/update_notice.h"

#include "engine/base/product.h"
#include "engine/base/report_log.h"
#include "engine/mail/send_warning.h"
#include "engine/base/streams.h"
#include "engine/mail/templates.h"
#include "platform/files.h"

namespace engine {

namespace {

using platform::TextStream;

// Characters of one line of update.txt.
constexpr std::size_t kUpdateTextLine = 1000;
// The installation's thank-you line; the web address is the banner's.
constexpr std::string_view kThanks =
    "Thank you for using Varnholt for Quillet Mail Server from Example Mail Tools.";
const std::string kRule(60, '=');

void write_line(TextStream& body, std::string text) {
    cut_body_text(text);
    text += '\n';
    body.write(text);
}

void write_update_text(TextStream& body, const RunContext& ctx, bool escape) {
    auto text = TextStream::open(ctx.run_dir + "update.txt", TextStream::Mode::Read);
    if (!text) return;
    std::string line;
    while (read_text_line(text.value(), kUpdateTextLine, line))
        write_line(body, escape ? html_escape(line) : line);
    body.write("\n\n");
}

}  // namespace

std::string update_notice_subject(const RunContext& ctx, const NewestUpdateFile& newest) {
    if (!newest.refused.empty())
        return format_log_text("Varnholt (v%s) did NOT update its AntiVirus Database today.",
                               ctx.version);
    return format_log_text("Varnholt (v%s) updated its AntiVirus Database today.", ctx.version);
}

void write_update_message(TextStream& body, const RunContext& ctx, const NewestUpdateFile& newest,
                          bool escape) {
    auto value = [escape](std::string_view v) { return escape ? html_escape(v) : std::string(v); };
    write_line(body, format_log_text("This is to notify the administrator that Varnholt (v%s) has",
                                     value(ctx.version)));
    if (newest.refused.empty()) {
        body.write("successfully updated its AntiVirus Database today.\n\n");
    } else {
        body.write("NOT updated its AntiVirus Database today: the update failed its test.\n\n");
        write_line(body, format_log_text("Reason: %s.", value(newest.refused)));
        body.write("The AntiVirus Database in use is unchanged. The update set stays in the\n"
                   "download directory and is tested again once a download changes it.\n\n");
    }
    write_line(body, format_log_text("Most Recent Updated File: %s", value(newest.name)));
    write_line(body, format_log_text("Date of the Updated File: %s", value(newest.date)));
    write_line(body, format_log_text("Size of the Updated File: %d bytes", newest.size));
    body.write("\n");
    write_update_text(body, ctx, escape);
    write_line(body, kRule);
    write_line(body, std::string(kThanks));
    body.write("\n");
    write_line(body, "To get more information, visit our website:");
    write_line(body, std::string(product::kWebSite) + ".");
    write_line(body, kRule);
}

void send_update_notice(RunContext& ctx, std::string_view to, const NewestUpdateFile& newest) {
    Warning notice;
    notice.section = "UpdatedMessageToAdmin";
    notice.to = to;
    notice.to_origin = AddressOrigin::Settings;
    (void)send_warning(ctx, notice, WarningSources{.update = &newest});
}

}  // namespace engine
