#include "engine/content_parsers.h"

#include "engine/boundaries.h"
#include "engine/keep_claimed.h"
#include "engine/part_fields.h"
#include "engine/report_log.h"
#include "engine/strings.h"
#include "engine/work_names.h"
#include "platform/names.h"

namespace engine {

namespace {

constexpr std::string_view kBoundaryLead = "--";
constexpr std::string_view kPartFileExtension = ".ATT";

// The body's part file, reserved in the work directory. Empty when it cannot be made: the
// message then stays claimed.
std::string reserve_body_file(RunContext& run, MessageContext& msg, std::string_view work_dir) {
    auto reserved = append_random_name(run.names, work_dir, kPartFileExtension);
    if (!reserved) {
        print_file_error(work_dir, reserved.error());
        keep_claimed_for_work_file(run, msg, reserved.error());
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

// The body's display name: the disposition's file name, else the type's name, else the name of
// its part file.
void name_body(MessageContext& msg, const HeaderState& state) {
    const std::optional<std::string>& name =
        state.disposition_name ? state.disposition_name : state.type_name;
    // A name from mail is only ever a display name, made by the same rule as a part's.
    msg.body_display_name =
        name ? attachment_display_name(*name, msg.body_file) : display_name(msg.body_file);
}

// The whole body is one attachment in a part file of its own.
void make_body_attachment(RunContext& run, MessageContext& msg, const HeaderState& state) {
    if (msg.body_file.empty()) msg.body_file = reserve_body_file(run, msg, state.work_dir);
    msg.body_is_attachment = true;
    name_body(msg, state);
}

// A media type a mail reader shows as an attachment, named or not: any but text, multipart and
// an enclosed message. A type that is no type at all is text, as for every reader.
bool shown_as_attachment(std::string_view value) {
    const std::string_view type = value.substr(0, value.find(';'));
    return type.find('/') != std::string_view::npos && !platform::istarts_with(type, "text/") &&
           !platform::istarts_with(type, "multipart/") && !platform::istarts_with(type, "message/");
}

}  // namespace

std::string boundary_parameter(std::string_view field) {
    const std::optional<std::string> value = mime_parameter(field, "boundary");
    return value ? std::string(trim_right(*value)) : std::string();
}

void parse_content_transfer_encoding(MessageContext& msg, std::string_view field,
                                     HeaderState& state) {
    auto value = first_field(field, "Content-Transfer-Encoding", state.transfer_encoding_seen);
    if (!value || state.multipart) return;
    bool uue = false;
    const PartEncoding encoding = part_encoding_of(*value, uue);
    msg.uue = uue;
    if (encoding == PartEncoding::base64) msg.body_kind = BodyKind::Base64;
    else if (encoding == PartEncoding::quoted_printable) msg.body_kind = BodyKind::QuotedPrintable;
}

void parse_content_disposition(RunContext& run, MessageContext& msg, std::string_view field,
                               HeaderState& state) {
    auto value = first_field(field, "Content-disposition", state.disposition_seen);
    if (!value || state.multipart) return;
    const bool attachment = platform::istarts_with(*value, "attachment");
    if (!attachment && !platform::istarts_with(*value, "inline")) return;
    state.disposition_name = name_parameter(*value, "filename");
    if (attachment || state.disposition_name || mentions_a_name(*value))
        return make_body_attachment(run, msg, state);
    if (msg.body_file.empty()) msg.body_file = reserve_body_file(run, msg, state.work_dir);
    name_body(msg, state);
}

void parse_content_type(RunContext& run, MessageContext& msg, std::string_view field,
                        HeaderState& state) {
    auto value = first_field(field, "Content-Type", state.content_type_seen);
    if (!value) return;
    msg.multipart_mixed = false;
    msg.digest = false;
    if (!platform::istarts_with(*value, "multipart/")) {
        state.type_name = name_parameter(*value, "name");
        if (platform::istarts_with(*value, "text/HTML")) msg.scan_body = true;
        if (state.type_name || mentions_a_name(*value) || shown_as_attachment(*value))
            return make_body_attachment(run, msg, state);
        // A disposition in front may have shown the body under its part file's name.
        if (!msg.body_file.empty()) name_body(msg, state);
        return;
    }
    const std::string boundary = boundary_parameter(*value);
    // A boundary that cannot be told from text is none: the body is one unstructured body.
    if (!usable_boundary(boundary)) return make_body_attachment(run, msg, state);

    std::string_view subtype = value->substr(std::string_view("multipart/").size());
    if (platform::istarts_with(subtype, "mixed") || platform::istarts_with(subtype, "alternative"))
        msg.multipart_mixed = true;
    else if (platform::istarts_with(subtype, "digest") || platform::istarts_with(subtype, "signed"))
        msg.digest = true;
    state.multipart = true;
    msg.body_kind = BodyKind::Multipart;
    msg.uue = false;
    if (msg.depth >= 0 && static_cast<std::size_t>(msg.depth) < msg.boundary_table.size())
        msg.boundary_table[static_cast<std::size_t>(msg.depth)] =
            std::string(kBoundaryLead) + boundary;
    msg.body_is_attachment = false;
}

}  // namespace engine
