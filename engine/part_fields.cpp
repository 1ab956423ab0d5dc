#include "engine/part_fields.h"

#include "engine/strings.h"
#include "platform/names.h"

namespace engine {

namespace {

bool is_control(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

std::string_view trim_trailing_white(std::string_view text) {
    const std::size_t end = text.find_last_not_of(" \t");
    return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

std::string_view trim_leading_white(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t");
    return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

// Shortened to `limit` characters, keeping an extension that leaves room for a stem.
std::string held_to(std::string name, std::size_t limit) {
    if (name.size() <= limit) return name;
    const std::size_t dot = name.rfind('.');
    const std::size_t extension = dot == std::string::npos ? 0 : name.size() - dot;
    if (extension == 0 || extension >= limit) {
        name.resize(limit);
        return name;
    }
    return name.substr(0, limit - extension) + name.substr(dot);
}

}  // namespace

PartEncoding part_encoding_of(std::string_view value, bool& uue) {
    uue = false;
    if (platform::istarts_with(value, "base64")) return PartEncoding::base64;
    if (platform::istarts_with(value, "quoted-printable")) return PartEncoding::quoted_printable;
    if (platform::istarts_with(value, "x-uue")) {
        uue = true;
        return PartEncoding::quoted_printable;
    }
    return PartEncoding::raw;
}

std::optional<std::string> name_parameter(std::string_view line, std::string_view parameter) {
    const std::size_t at = find_text(line, parameter);
    if (at == kNoPosition) return std::nullopt;
    std::string_view value = line.substr(at + parameter.size());
    value = value.substr(0, value.find('\0'));
    if (value.starts_with('"')) {
        value.remove_prefix(1);
        // The closing quote is the one that ends the parameter: a quote inside the name (as in
        // "a"b.doc") does not.
        for (std::size_t quote = value.find('"'); quote != std::string_view::npos;
             quote = value.find('"', quote + 1)) {
            const std::string_view behind = trim_leading_white(value.substr(quote + 1));
            if (behind.empty() || behind.front() == ';') return std::string(value.substr(0, quote));
        }
        return std::string(trim_trailing_white(value));
    }
    return std::string(trim_trailing_white(value.substr(0, value.find(';'))));
}

std::string attachment_display_name(std::string_view name, std::string_view part_file,
                                    std::size_t limit) {
    std::string kept;
    for (char c : file_name_part(name))
        if (!is_control(c)) kept += c;
    // A file system drops trailing blanks and dots, so "x.exe. " is saved as "x.exe".
    const std::size_t end = kept.find_last_not_of(" .");
    kept.resize(end == std::string::npos ? 0 : end + 1);
    std::string shown = kept.empty() ? display_name(part_file) : display_name(kept);
    return held_to(std::move(shown), limit);
}

}  // namespace engine
