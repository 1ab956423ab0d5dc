#include "engine/content_parsers.h"

#include "engine/part_fields.h"
#include "engine/report_log.h"
#include "engine/strings.h"
#include "engine/work_names.h"
#include "platform/names.h"

namespace engine {

namespace {

constexpr std::string_view kFileNameParameter = "filename=";
constexpr std::string_view kBoundaryParameter = "boundary=";
constexpr std::string_view kBoundaryLead = "--";
constexpr std::string_view kPartFileExtension = ".ATT";

bool is_blank_or_tab(char c) { return c == ' ' || c == '\t'; }

// A line the reader did not cut loses its trailing blanks; a cut one keeps them, since its
// rest follows it unseparated.
void trim_unless_cut(std::string& line, const HeaderReader& reader) {
    if (!reader.cut()) line = std::string(trim_right(line));
}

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

}  // namespace

std::string boundary_parameter(std::string_view value) {
    if (value.starts_with('"')) {
        value.remove_prefix(1);
        return std::string(value.substr(0, value.find('"')));
    }
    // An unquoted boundary is a token: a further parameter behind it is not part of it.
    return std::string(value.substr(0, value.find_first_of("; \t")));
}

void parse_content_transfer_encoding(MessageContext& msg, std::string_view line) {
    auto value = header_field(line, "Content-Transfer-Encoding");
    if (!value) return;
    msg.uue = false;
    if (platform::istarts_with(*value, "base64")) {
        msg.body_kind = BodyKind::Base64;
    } else if (platform::istarts_with(*value, "quoted-printable")) {
        msg.body_kind = BodyKind::QuotedPrintable;
    } else if (platform::istarts_with(*value, "x-uue")) {
        msg.body_kind = BodyKind::QuotedPrintable;
        msg.uue = true;
    }
}

void parse_content_disposition(RunContext& run, MessageContext& msg, std::string& line,
                               HeaderIO& io) {
    auto value = header_field(line, "Content-disposition");
    if (!value) return;
    if (!platform::istarts_with(*value, "attachment") && !platform::istarts_with(*value, "inline"))
        return;
    msg.body_file.clear();
    std::size_t at = find_text(line, kFileNameParameter);
    if (at == kNoPosition) {
        // The file name may stand on the next line; that line is read here, and put back when
        // it does not hold one, so every header line reaches the header file once and in order.
        const bool line_cut = io.message.cut();
        const HeaderReader::Mark before = io.message.mark();
        std::string next;
        if (io.message.next(next) && (at = find_text(next, kFileNameParameter)) != kNoPosition) {
            write_header_line(io.header_file, line, line_cut);
            line = std::move(next);
        } else {
            io.message.put_back(before);
            msg.body_file = reserve_body_file(run, io.work_dir);
            msg.body_display_name = display_name(msg.body_file);
            return;
        }
    }
    msg.body_is_attachment = true;
    msg.body_file = reserve_body_file(run, io.work_dir);
    // A name from mail is only ever a display name, made by the same rule as a part's.
    msg.body_display_name = attachment_display_name(
        name_parameter(line.substr(at), kFileNameParameter).value_or(""), msg.body_file);
}

bool parse_content_type(MessageContext& msg, std::string& line, HeaderIO& io) {
    auto value = header_field(line, "Content-Type");
    if (!value) return true;
    msg.multipart_mixed = false;
    msg.digest = false;
    if (platform::istarts_with(*value, "text/plain")) {
        msg.body_kind = BodyKind::Plain;
        return true;
    }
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

    trim_unless_cut(line, io.message);
    std::size_t at = find_text(line, kBoundaryParameter);
    while (at == kNoPosition) {
        // Continuation lines (or the rest of a cut line) up to the one with the boundary.
        write_header_line(io.header_file, line, io.message.cut());
        if (!io.message.next(line)) return false;
        trim_unless_cut(line, io.message);
        if (!io.message.continues() && (line.empty() || !is_blank_or_tab(line.front())))
            return false;
        at = find_text(line, kBoundaryParameter);
    }
    std::string parameter = line.substr(at + kBoundaryParameter.size());
    while (io.message.cut()) {
        // A boundary is kept whole: its value goes on in the rest of a line the reader cut.
        write_header_line(io.header_file, line, true);
        if (!io.message.next(line)) break;
        trim_unless_cut(line, io.message);
        parameter += line;
    }
    std::string boundary = boundary_parameter(parameter);
    // An empty boundary is no boundary: no line could be told from a delimiter.
    if (boundary.empty()) return false;
    if (msg.depth >= 0 && static_cast<std::size_t>(msg.depth) < msg.boundary_table.size())
        msg.boundary_table[static_cast<std::size_t>(msg.depth)] =
            std::string(kBoundaryLead) + boundary;
    msg.body_is_attachment = false;
    return true;
}

}  // namespace engine
