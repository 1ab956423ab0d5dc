#include "engine/mime/content_parsers.h"

#include <algorithm>
#include <cctype>

#include "engine/mime/boundaries.h"
#include "engine/mime/header_reader.h"
#include "engine/mime/part_fields.h"
#include "engine/base/report_log.h"
#include "engine/base/strings.h"
#include "engine/base/work_names.h"
#include "platform/names.h"

namespace engine {

namespace {

constexpr std::string_view kBoundaryLead = "--";
constexpr std::string_view kPartFileExtension = ".ATT";

// The body's part file, reserved in the work directory; the split writes it through the
// reservation's descriptor. Left empty when it cannot be made: the message then stays claimed,
// the first such failure noted in `state`.
void reserve_body_file(RunContext& run, MessageContext& msg, HeaderState& state) {
    if (!msg.body_file.empty()) return;
    auto reserved = reserve_work_file(run.names, run.work_dir, kPartFileExtension);
    if (!reserved) {
        print_file_error(run.work_dir, reserved.error());
        if (!state.body_file_failure) state.body_file_failure = reserved.error();
        return;
    }
    msg.body_file = std::move(reserved.value().path);
    msg.body_file_descriptor = std::move(reserved.value().fd);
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
void make_body_attachment(RunContext& run, MessageContext& msg, HeaderState& state) {
    reserve_body_file(run, msg, state);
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

// Every form of the body's name joins its name forms.
void add_body_name_forms(MessageContext& msg, std::string_view value, std::string_view parameter) {
    for (std::string& form : name_forms(value, parameter))
        msg.body_name_forms.push_back(std::move(form));
}

// The field's parameter `name` (or a piece of it) has a quoted value.
bool quoted_parameter(std::string_view field, std::string_view name) {
    for (std::size_t at = find_text(field, name); at != kNoPosition;) {
        std::size_t i = at + name.size();
        while (i < field.size() && (field[i] == '*' || std::isdigit(static_cast<unsigned char>(field[i]))))
            ++i;
        while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) ++i;
        if (i < field.size() && field[i] == '=') {
            ++i;
            while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) ++i;
            if (i < field.size() && field[i] == '"') return true;
        }
        const std::size_t next = find_text(field.substr(at + 1), name);
        at = next == kNoPosition ? kNoPosition : at + 1 + next;
    }
    return false;
}

// The value of the parameter `name` as it is written: the text behind its '=' up to the first
// ';' outside quotes, without blanks around it. Nothing without such a parameter.
std::optional<std::string_view> parameter_as_written(std::string_view field,
                                                     std::string_view name) {
    for (std::size_t at = find_text(field, name); at != kNoPosition;) {
        std::size_t i = at + name.size();
        while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) ++i;
        const bool attribute = at == 0 || field[at - 1] == ';' || field[at - 1] == ' ' ||
                               field[at - 1] == '\t';
        if (attribute && i < field.size() && field[i] == '=') {
            std::size_t end = i + 1;
            bool quoted = false;
            for (; end < field.size() && (quoted || field[end] != ';'); ++end) {
                if (field[end] == '\\' && quoted && end + 1 < field.size()) ++end;
                else if (field[end] == '"') quoted = !quoted;
            }
            return trim_spaces(field.substr(i + 1, end - i - 1));
        }
        const std::size_t next = find_text(field.substr(at + 1), name);
        at = next == kNoPosition ? kNoPosition : at + 1 + next;
    }
    return std::nullopt;
}

// A written value as RFC 2045 reads it (python's default policy): a quoted string up to its
// closing quote, every quoted pair its character ("b1"x and "b\1" give b1); nothing for a
// value that is no quoted string.
std::optional<std::string> quoted_string(std::string_view value) {
    if (!value.starts_with('"')) return std::nullopt;
    std::string text;
    for (std::size_t i = 1; i < value.size(); ++i) {
        if (value[i] == '"') break;
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        text += value[i];
    }
    return text;
}

// A written value as a reader reads it that unquotes only a value wholly in quotes (python's
// compat32 policy): such a value loses them and the backslash in front of a backslash or a
// quote; any other value stays as it is written ("b1"x).
std::string unquoted_whole(std::string_view value) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
    std::string text;
    const std::string_view inner = value.substr(1, value.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\' && i + 1 < inner.size() && (inner[i + 1] == '\\' || inner[i + 1] == '"'))
            ++i;
        text += inner[i];
    }
    return text;
}

}  // namespace

std::string boundary_parameter(std::string_view field) {
    const std::optional<std::string> value = mime_parameter(field, "boundary");
    return value ? std::string(trim_right(*value)) : std::string();
}

std::vector<std::string> boundary_readings(std::string_view field) {
    std::vector<std::string> readings;
    const auto add = [&](std::string_view reading) {
        if (!reading.empty() &&
            std::find(readings.begin(), readings.end(), reading) == readings.end())
            readings.emplace_back(reading);
    };
    add(boundary_parameter(field));
    if (auto whole = mime_parameter(field, "boundary", nullptr, true)) add(trim_right(*whole));
    // Blanks and TABs a reading ends in are none of it: boundary lines may carry them anyway.
    const auto without_trailing_white = [](std::string_view reading) {
        while (!reading.empty() && (reading.back() == ' ' || reading.back() == '\t'))
            reading.remove_suffix(1);
        return reading;
    };
    if (auto written = parameter_as_written(field, "boundary")) {
        if (auto strict = quoted_string(*written)) add(without_trailing_white(*strict));
        add(without_trailing_white(unquoted_whole(*written)));
    }
    // A quoted boundary reads alike to every reader; only an unquoted one ends at the first
    // character no token holds (RFC 2045 tspecials, the blank, the control bytes) to some.
    if (quoted_parameter(field, "boundary")) return readings;
    constexpr std::string_view kNoToken = "()<>@,;:\\\"/[]?= ";
    for (std::size_t i = 0, n = readings.size(); i < n; ++i) {
        const std::string reading = readings[i];
        std::size_t end = 0;
        while (end < reading.size()) {
            const auto u = static_cast<unsigned char>(reading[end]);
            if (u < 0x20 || u == 0x7f || kNoToken.find(reading[end]) != std::string_view::npos)
                break;
            ++end;
        }
        add(std::string_view(reading).substr(0, end));
    }
    return readings;
}

std::vector<std::string> claimed_boundary_readings(const std::string& claimed_file) {
    auto in = platform::TextStream::open(claimed_file, platform::TextStream::Mode::Read);
    if (!in) return {};
    HeaderReader reader(in.value(), bounds::kMessageLine, NulBytes::kept);
    HeaderFieldReader fields(reader);
    HeaderField field;
    while (fields.next(field) && !field.ends_header()) {
        if (field.continues) continue;
        if (auto value = header_field(field.unfolded, "Content-Type")) return boundary_readings(*value);
    }
    return {};
}

std::string first_usable_reading(const std::vector<std::string>& readings) {
    for (const std::string& reading : readings)
        if (usable_boundary(reading)) return reading;
    return readings.empty() ? std::string() : readings.front();
}

bool reading_to_choose(const std::vector<std::string>& readings) {
    return readings.size() > 1 || (readings.size() == 1 && !usable_boundary(readings.front()));
}

void parse_content_transfer_encoding(MessageContext& msg, std::string_view field,
                                     HeaderState& state) {
    auto value = first_field(field, "Content-Transfer-Encoding", state.transfer_encoding_seen);
    if (!value) return;
    msg.transfer_encoding = std::string(*value);
    if (state.multipart) return;
    bool uue = false;
    const PartEncoding encoding = part_encoding_of(*value, uue);
    msg.uue = uue;
    if (encoding == PartEncoding::base64) msg.body_kind = BodyKind::Base64;
    else if (encoding == PartEncoding::quoted_printable) msg.body_kind = BodyKind::QuotedPrintable;
}

void parse_content_disposition(RunContext& run, MessageContext& msg, std::string_view field,
                               HeaderState& state) {
    if (!header_field(field, "Content-disposition")) return;
    const bool repeated = state.disposition_seen;
    auto value = first_field(field, "Content-disposition", state.disposition_seen);
    if (repeated && !state.multipart) {
        // Readers differ on which of two disposition fields counts: the body is an attachment
        // and the names of both count.
        add_body_name_forms(msg, *header_field(field, "Content-disposition"), "filename");
        return make_body_attachment(run, msg, state);
    }
    if (!value || state.multipart) return;
    add_body_name_forms(msg, *value, "filename");
    const bool attachment = !inline_disposition(*value);
    state.disposition_name = name_parameter(*value, "filename");
    if (attachment || state.disposition_name || mentions_a_name(*value))
        return make_body_attachment(run, msg, state);
    reserve_body_file(run, msg, state);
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
        add_body_name_forms(msg, *value, "name");
        if (platform::istarts_with(*value, "text/HTML")) msg.scan_body = true;
        if (state.type_name || mentions_a_name(*value) || shown_as_attachment(*value))
            return make_body_attachment(run, msg, state);
        // A disposition in front may have shown the body under its part file's name.
        if (!msg.body_file.empty()) name_body(msg, state);
        return;
    }
    // The split reads ahead which reading the body shows; until then the first usable one.
    msg.boundary_readings = boundary_readings(*value);
    const std::string boundary = first_usable_reading(msg.boundary_readings);
    // A boundary that cannot be told from text is none: the body is one unstructured body.
    if (boundary.empty()) return make_body_attachment(run, msg, state);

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
