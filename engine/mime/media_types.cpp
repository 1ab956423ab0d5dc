#include "engine/mime/media_types.h"

#include <array>

#include "engine/mime/header_reader.h"
#include "engine/mime/part_fields.h"
#include "engine/base/report_log.h"
#include "engine/base/strings.h"
#include "platform/names.h"
#include "platform/textstream.h"

namespace engine {

namespace {

constexpr std::string_view kContentType = "Content-Type";
constexpr std::string_view kSignatureName = "smime.p7s";
// Types whose bytes a signature covers, or that hold the message encrypted.
constexpr std::array<std::string_view, 4> kSealedTypes = {
    "multipart/signed", "multipart/encrypted", "application/pkcs7-mime",
    "application/x-pkcs7-mime"};

std::optional<std::string> sealed(const std::optional<std::string>& content_type) {
    if (!content_type) return std::nullopt;
    std::string type = media_type_of(*content_type);
    for (std::string_view sealed_type : kSealedTypes)
        if (type == sealed_type) return type;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> part_content_type(std::string_view lines) {
    return part_header_field(lines, kContentType);
}

std::optional<std::string> part_header_field(std::string_view lines, std::string_view name) {
    std::optional<std::string> value;
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        const std::string_view line = lines.substr(0, end);
        lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
        if (value) {
            if (!is_continuation_line(line)) break;
            *value += line;
        } else if (auto found = header_field(line, name)) {
            value = std::string(*found);
        }
    }
    return value;
}

std::string media_type_of(std::string_view content_type_value) {
    std::string_view type = skip_blanks(content_type_value);
    type = type.substr(0, type.find_first_of("; \t\r\n"));
    if (type.find('/') == std::string_view::npos) return std::string(kPlainText);
    return lower_case(type);
}

bool names_wide_charset(std::string_view content_type_value) {
    const std::optional<std::string> charset = mime_parameter(content_type_value, "charset");
    if (!charset) return false;
    std::string name = lower_case(*charset);
    std::erase_if(name, [](char c) { return c == '-' || c == '_'; });
    for (std::string_view wide : {"utf16", "utf32", "ucs2", "ucs4"})
        if (name.starts_with(wide)) return true;
    return false;
}

std::optional<std::string> content_type_field_media(std::string_view unfolded_field) {
    if (auto value = header_field(unfolded_field, kContentType)) return media_type_of(*value);
    return std::nullopt;
}

std::string header_media_type(const std::string& header_file) {
    // The header file is a work file the header pass made.
    auto in = platform::TextStream::open(platform::OwnPath(header_file),
                                         platform::TextStream::Mode::Read);
    if (!in) return std::string(kPlainText);
    HeaderReader reader(in.value());
    HeaderFieldReader fields(reader);
    HeaderField field;
    while (fields.next(field) && !field.ends_header()) {
        if (field.continues) continue;
        if (auto type = content_type_field_media(field.unfolded)) return *type;
    }
    return std::string(kPlainText);
}

std::optional<std::string> signed_or_encrypted(const MessageContext& msg) {
    for (const Segment& s : msg.segments) {
        if (s.type == SegmentType::Header) {
            if (auto found = sealed(msg.header_media_type)) return found;
        } else if (s.type == SegmentType::PartHeader) {
            if (auto found = sealed(part_content_type(s.text))) return found;
        } else if (s.is_attachment && s.display_name && platform::iequals(*s.display_name, kSignatureName)) {
            return std::string(kSignatureName);
        }
    }
    return std::nullopt;
}

void note_signed_mail(const RunContext& run, MessageContext& msg) {
    const std::optional<std::string> why = signed_or_encrypted(msg);
    if (!why) return;
    msg.signed_mail = true;
    log_message(run, "Mail is signed or encrypted (%s): no disclaimer, not ZIPPING.\n", *why);
}

}  // namespace engine
