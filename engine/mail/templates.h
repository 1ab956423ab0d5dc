// The warning-template language: what a template line is, the placeholders of text lines, and
// the HTML forms of the values written into a body.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

// Characters of one template line as the line reader hands it over.
inline constexpr std::size_t kTemplateLine = 500;
// Characters of one body line written from a template, a list or a notice (its buffer of 1,000
// less the terminator); a longer expansion is cut.
inline constexpr std::size_t kBodyLine = 999;

enum class TemplateLine {
    Comment,          // first character '#', dropped
    EnclosedMessage,  // <show_actual_mail>
    RemovedList,      // <show_invalid_attachment_list>
    VirusList,        // <show_virus_list>
    UpdateMessage,    // <show_update_message>
    Text,             // anything else, an empty line included
};

// What a line is, judged on its copy without leading and trailing blanks; a tag is the first
// one the line begins with, in any case, and the rest of its line is ignored.
TemplateLine classify_template_line(std::string_view line);

// A text line from which on the template is HTML: it begins, after blanks, with "<html>" in any
// case.
bool begins_html(std::string_view line);

// The values of the placeholders %T %F %S %I %A %C %V (letters in any case).
struct PlaceholderValues {
    std::string recipient;   // %T
    std::string sender;      // %F
    std::string subject;     // %S
    std::string message_id;  // %I
    std::string action;      // %A
    std::string phrase;      // %C
    std::string v;           // %V
};

// The line with each placeholder replaced by its value, HTML-escaped when `html`. A '%' before
// any other character, or at the end, stays, and scanning goes on with the character after it:
// "%%T" gives '%' and the recipient, "%x" stays "%x". Cut to kBodyLine characters.
std::string expand_placeholders(std::string_view line, const PlaceholderValues& values,
                                bool html);

// '&', '<', '>' and '"' as character references, so that a value from mail is only text.
std::string html_escape(std::string_view text);

// With `html`, every blank of the text becomes "&nbsp;".
void spaces_to_nbsp(std::string& text, bool html);

// The text cut to `limit` characters, never inside a character reference it holds.
void cut_body_text(std::string& text, std::size_t limit = kBodyLine);

// The template file of a warning section's Filename: an absolute path unchanged, anything else
// relative to the run directory (which ends with '/').
std::string template_path(std::string_view run_dir, std::string_view filename);

}  // namespace engine
