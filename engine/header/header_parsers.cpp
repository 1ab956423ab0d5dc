#include "engine/header/header_parsers.h"

#include "engine/mime/content_parsers.h"
#include "engine/base/report_log.h"
#include "engine/base/strings.h"
#include "engine/header/subject_parser.h"
#include "platform/names.h"
#include "platform/ownmail.h"

namespace engine {

namespace {

constexpr std::string_view kMarkerField = "X-Originator";
constexpr std::string_view kMarkerValue = "Varnholt";

std::string_view trim_white(std::string_view text) {
    text = skip_white(text);
    std::size_t end = text.find_last_not_of(" \t");
    return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

std::optional<std::string> text_of(std::optional<std::string_view> value) {
    return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
}

void keep_first(std::string& kept, std::optional<std::string> value) {
    if (value && kept.empty()) kept = std::move(*value);
}

// The subject and its commands, in the order they act.
void take_subject(RunContext& run, MessageContext& msg, SubjectField found, std::string& field) {
    msg.subject = std::move(found.subject);
    log_message(run, "Subject: %s\n", msg.subject);
    if (found.own_warning_subject) msg.own_warning_subject = true;
    if (found.nozip_line) {
        msg.nozip = true;
        msg.rebuild_requested = true;
        field = std::move(*found.nozip_line);
    }
    if (found.urgent_update) urgent_update(run);
    if (found.archive_copy) msg.archive_copy = true;
}

}  // namespace

OwnMailField parse_own_mail_marker(std::string_view line) {
    OwnMailField found;
    auto value = header_field(line, kMarkerField);
    found.marker = value && platform::iequals(trim_white(*value), kMarkerValue);
    found.message_id = text_of(header_field(line, "Message-ID"));
    found.date = text_of(header_field(line, "Date"));
    found.proof = text_of(header_field(line, platform::ownmail::kProofField));
    return found;
}

std::optional<std::string> parse_message_id(std::string_view line) {
    auto value = header_field(line, "Message-ID");
    if (!value || value->size() > bounds::kMessageId) return std::nullopt;
    return std::string(*value);
}

void parse_header_line(RunContext& run, MessageContext& msg, std::string& field,
                       HeaderState& state) {
    OwnMailField own = parse_own_mail_marker(field);
    if (own.marker) msg.own_mail = true;
    keep_first(msg.proof_message_id, std::move(own.message_id));
    keep_first(msg.proof_date, std::move(own.date));
    keep_first(msg.proof_value, std::move(own.proof));
    keep_first(msg.message_id, parse_message_id(field));
    // Only the first Subject field with a text counts.
    if (msg.subject.empty())
        if (std::optional<SubjectField> subject = parse_subject(field))
            take_subject(run, msg, std::move(*subject), field);
    parse_content_transfer_encoding(msg, field, state);
    parse_content_disposition(run, msg, field, state);
    parse_content_type(run, msg, field, state);
}

}  // namespace engine
