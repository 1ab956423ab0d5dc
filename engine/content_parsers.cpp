#include "engine/content_parsers.h"

#include "engine/part_fields.h"
#include "engine/report_log.h"
#include "engine/strings.h"
#include "engine/work_names.h"
#include "platform/names.h"

namespace engine {

namespace {

constexpr std::string_view kBoundaryLead = "--";
constexpr std::string_view kPartFileExtension = ".ATT";

// The body's part file, reserved in the work directory. Empty when it cannot be made (the body
// split then reports it).
std::string reserve_body_file(RunContext& run, std::string_view work_dir) {
    auto reserved = append_random_name(run.names, work_dir, kPartFileExtension);
    if (!reserved) {
        print_file_error(work_dir, reserved.error());
        return {};
    }
    return std::move(reserved).value();
}

// The field's value when it is the first field of that name; nothing otherwise.
std::optional<std::string_view> first_field(std::string_view field, std::string_view name,
                                            bool& seen) {
    auto value = header_field(field, name);
    if (!value || seen) return std::nullopt;
    seen = true;
    return value;
}

}  // namespace

std::string boundary_parameter(std::string_view field) {
    const std::optional<std::string> value = mime_parameter(field, "boundary");
    return value ? std::string(trim_right(*value)) : std::string();
}

void parse_content_transfer_encoding(MessageContext& msg, std::string_view field,
                                     HeaderState& state) {
    auto value = first_field(field, "Content-Transfer-Encoding", state.transfer_encoding_seen);
    if (!value) return;
    bool uue = false;
    const PartEncoding encoding = part_encoding_of(*value, uue);
    msg.uue = uue;
    if (encoding == PartEncoding::base64) msg.body_kind = BodyKind::Base64;
    else if (encoding == PartEncoding::quoted_printable) msg.body_kind = BodyKind::QuotedPrintable;
}

void parse_content_disposition(RunContext& run, MessageContext& msg, std::string_view field,
                               HeaderState& state) {
    auto value = first_field(field, "Content-disposition", state.disposition_seen);
    if (!value) return;
    if (!platform::istarts_with(*value, "attachment") && !platform::istarts_with(*value, "inline"))
        return;
    msg.body_file = reserve_body_file(run, state.work_dir);
    const std::optional<std::string> name = name_parameter(*value, "filename");
    if (!name) {
        msg.body_display_name = display_name(msg.body_file);
        return;
    }
    msg.body_is_attachment = true;
    // A name from mail is only ever a display name, made by the same rule as a part's.
    msg.body_display_name = attachment_display_name(*name, msg.body_file);
}

bool parse_content_type(MessageContext& msg, std::string_view field, HeaderState& state) {
    auto value = first_field(field, "Content-Type", state.content_type_seen);
    if (!value) return true;
    msg.multipart_mixed = false;
    msg.digest = false;
    if (platform::istarts_with(*value, "text/plain")) return true;
    if (platform::istarts_with(*value, "text/HTML")) {
        msg.scan_body = true;
        return true;
    }
    if (!platform::istarts_with(*value, "multipart/")) return true;

    std::string_view subtype = value->substr(std::string_view("multipart/").size());
    if (platform::istarts_with(subtype, "mixed") || platform::istarts_with(subtype, "alternative"))
        msg.multipart_mixed = true;
    else if (platform::istarts_with(subtype, "digest") || platform::istarts_with(subtype, "signed"))
        msg.digest = true;
    msg.body_kind = BodyKind::Multipart;

    const std::string boundary = boundary_parameter(*value);
    // A missing or empty boundary is no boundary: no line could be told from a delimiter.
    if (boundary.empty()) return false;
    if (msg.depth >= 0 && static_cast<std::size_t>(msg.depth) < msg.boundary_table.size())
        msg.boundary_table[static_cast<std::size_t>(msg.depth)] =
            std::string(kBoundaryLead) + boundary;
    msg.body_is_attachment = false;
    return true;
}

}  // namespace engine
