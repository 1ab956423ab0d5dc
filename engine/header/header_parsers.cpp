#include "engine/header/header_parsers.h"

#include "engine/mime/content_parsers.h"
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

void keep_first(std::string& kept, std::optional<std::string_view> value) {
    if (value && kept.empty()) kept = std::string(*value);
}

}  // namespace

void parse_own_mail_marker(MessageContext& msg, std::string_view line) {
    if (auto value = header_field(line, kMarkerField);
        value && platform::iequals(trim_white(*value), kMarkerValue))
        msg.own_mail = true;
    keep_first(msg.proof_message_id, header_field(line, "Message-ID"));
    keep_first(msg.proof_date, header_field(line, "Date"));
    keep_first(msg.proof_value, header_field(line, platform::ownmail::kProofField));
}

void parse_message_id(MessageContext& msg, std::string_view line) {
    if (!msg.message_id.empty()) return;
    auto value = header_field(line, "Message-ID");
    if (value && value->size() <= bounds::kMessageId) msg.message_id = std::string(*value);
}

void parse_header_line(RunContext& run, MessageContext& msg, std::string& field,
                       HeaderState& state) {
    parse_own_mail_marker(msg, field);
    parse_message_id(msg, field);
    parse_subject(run, msg, field);
    parse_content_transfer_encoding(msg, field, state);
    parse_content_disposition(run, msg, field, state);
    parse_content_type(run, msg, field, state);
}

}  // namespace engine
