#include "engine/mail/warnings_lists.h"

#include <array>
#include <optional>
#include <string>

#include "engine/scan/av_result.h"
#include "engine/base/streams.h"
#include "engine/mail/templates.h"
#include "engine/mail/templates_format.h"
#include "engine/scan/unscanned_files.h"

namespace engine {

namespace {

using platform::TextStream;

// Characters of one line of the claimed file as it is enclosed.
constexpr std::size_t kEnclosedLine = 1000;
constexpr std::string_view kEnclosedPartHead =
    "--VarnholtBoundary0\n"
    "Content-type: message/rfc822;\n"
    "Content-Transfer-Encoding: 7bit\n"
    "\n";

std::string value_text(std::string_view value, bool escape) {
    return escape ? html_escape(value) : std::string(value);
}

VirusLineFormat virus_line_format(const RunContext& run, bool html) {
    std::string format;
    if (html) {
        format = read_setting(run, "General", kHtmlVirusFormatKey, {}, kHtmlVirusFormatBuffer);
        if (!format.empty()) format += '\n';
    }
    return VirusLineFormat::parse(format.empty() ? VirusLineFormat::kDefault : format);
}

// The second and third texts of a segment's line, and whether its blanks become "&nbsp;"
// under any format; nothing when the segment gets no line.
struct VirusLineTexts {
    std::string second;
    std::string third;
    bool nbsp_always = false;
};

std::optional<VirusLineTexts> virus_line_texts(const RunContext& run, const MessageContext& msg,
                                               const Segment& segment) {
    AvResult result = read_av_result(run.report.path, msg.report_mark, segment.file);
    if (!result.virus.empty()) return VirusLineTexts{result.virus, result.status, false};
    if (auto why = unscanned_reason(run.report.path, msg.report_mark, segment.file))
        return VirusLineTexts{"(Not scanned whole)", *why, false};
    if (segment.status == SegmentStatus::Removed) {
        if (msg.report_mark != -1)
            return VirusLineTexts{"(None)", "File was Deleted as per Server Administrator Rules",
                                  true};
        return VirusLineTexts{"(Unknown)", "File was Deleted", true};
    }
    if (segment.status == SegmentStatus::Cleaned && msg.report_mark == -1)
        return VirusLineTexts{"(Unknown)", "File was Cleaned", true};
    return std::nullopt;
}

}  // namespace

void write_removed_list(TextStream& body, const SegmentList& segments, bool escape) {
    for (const Segment& s : segments) {
        if (s.status != SegmentStatus::Removed || !s.display_name) continue;
        std::string line = "Attachment: " + value_text(*s.display_name, escape);
        cut_body_text(line);
        body.write(line + "\n");
    }
}

void write_virus_list(TextStream& body, const RunContext& run, const MessageContext& msg,
                      bool html, bool escape) {
    const VirusLineFormat format = virus_line_format(run, html);
    for (const Segment& s : msg.segments) {
        if (!s.display_name) continue;
        auto texts = virus_line_texts(run, msg, s);
        if (!texts) continue;
        const std::string name = value_text(*s.display_name, escape);
        const std::string second = value_text(texts->second, escape);
        const std::string third = value_text(texts->third, escape);
        std::string line = format.apply({name, second, third, "\n"});
        spaces_to_nbsp(line, html && (texts->nbsp_always || format.is_default()));
        if (line.size() > kBodyLine) {
            cut_body_text(line, kBodyLine - 1);
            line += '\n';
        }
        body.write(line);
    }
}

bool write_enclosed_message(TextStream& body, const MessageContext& msg) {
    const Segment* claimed = nullptr;
    for (const Segment& s : msg.segments) {
        if (s.type == SegmentType::ClaimedFile) {
            claimed = &s;
            break;
        }
    }
    if (!claimed) return false;
    auto message = TextStream::open(claimed->file, TextStream::Mode::Read);
    if (!message) return false;
    body.write(kEnclosedPartHead);
    std::string line;
    bool begun = false;
    while (read_text_line(message.value(), kEnclosedLine, line)) {
        begun = begun || !line.empty();
        if (!begun) continue;
        line += '\n';
        body.write(line);
    }
    return !message->failed();
}

}  // namespace engine
