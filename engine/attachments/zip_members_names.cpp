// The member-name rule and the part header the engine writes for a part of its own.
#include <algorithm>

#include "engine/attachments/zip_members.h"
#include "engine/base/strings.h"
#include "engine/mime/media_types.h"
#include "engine/mime/part_fields.h"
#include "platform/codepage.h"
#include "platform/names.h"

namespace engine {

namespace {

bool is_control(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7f;
}

// The UTF-8 characters a name shows as '?': the C1 controls and the marks that turn the
// direction of text (so that no name can hide its extension behind one).
std::string without_hidden_characters(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(name[i]);
        const auto b1 = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0u;
        const auto b2 = i + 2 < name.size() ? static_cast<unsigned char>(name[i + 2]) : 0u;
        if (b0 == 0xC2 && b1 >= 0x80 && b1 <= 0x9F) {
            out += '?';
            ++i;
        } else if (b0 == 0xE2 && ((b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F ||
                                                  (b2 >= 0xAA && b2 <= 0xAE))) ||
                                  (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9))) {
            out += '?';
            i += 2;
        } else {
            out += name[i];
        }
    }
    return out;
}

// A UTF-8 name shaped as a display name, its case kept.
std::string shaped_name(std::string_view name) {
    std::string kept;
    for (char c : windows_file_name_part(name))
        if (!is_control(c)) kept += c;
    const std::size_t end = kept.find_last_not_of(" .");
    kept.resize(end == std::string::npos ? 0 : end + 1);
    return without_hidden_characters(display_name_keeping_case(kept));
}

// The name the mail gives the part: the disposition's filename, else the type's name.
std::optional<std::string> mail_name(std::string_view part_header, NameText to) {
    if (auto disposition = part_header_field(part_header, "Content-Disposition"))
        if (auto name = name_parameter(*disposition, "filename", to)) return name;
    if (auto type = part_header_field(part_header, "Content-Type"))
        return name_parameter(*type, "name", to);
    return std::nullopt;
}

}  // namespace

std::string member_name(std::string_view part_header, std::string_view display_name,
                        std::string_view part_file) {
    const std::optional<std::string> shown = mail_name(part_header, NameText::windows_1252);
    const std::optional<std::string> sent = mail_name(part_header, NameText::utf8);
    if (shown && sent && attachment_display_name(*shown, part_file) == display_name) {
        std::string name = shaped_name(*sent);
        if (!name.empty()) return name;
    }
    return platform::cp1252_to_utf8(display_name);
}

bool is_member_name_allowed(std::string_view name) {
    // A quote would end the name= parameter early and let the rest of the name into the header;
    // a trailing dot or blank is dropped by the recipient's file system, so "x.exe." is "x.exe".
    return name.size() <= kMemberNameBytes && platform::is_plain_name(name) &&
           name.find('"') == std::string_view::npos && name.back() != '.' && name.back() != ' ';
}

std::string printable_name(std::string_view name) {
    std::string shown(name);
    std::replace_if(shown.begin(), shown.end(), is_control, '?');
    return shown;
}

std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

std::optional<std::string> generated_part_header(std::string_view boundary_line,
                                                 std::string_view file_name) {
    if (boundary_line.empty() || !is_member_name_allowed(file_name)) return std::nullopt;
    const std::string name(file_name);
    std::string header(boundary_line);
    header += "\n";
    header += "Content-Type: application/octet-stream;\n";
    header += "\tname=\"" + name + "\"\n";
    header += "Content-Transfer-Encoding: base64\n";
    // The ';' joins the folded filename= line to the disposition, as strict readers require.
    header += "Content-Disposition: attachment;\n";
    header += "\tfilename=\"" + name + "\"\n";
    return header;
}

}  // namespace engine
