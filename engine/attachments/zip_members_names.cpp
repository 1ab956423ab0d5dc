// The member-name rule and the part header the engine writes for a part of its own.
#include <algorithm>

#include "engine/attachments/zip_members.h"
#include "platform/names.h"

namespace engine {

namespace {

bool is_control(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7f;
}

}  // namespace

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
