#include "engine/mail/templates.h"

#include <array>
#include <utility>

#include "engine/base/strings.h"
#include "platform/names.h"

namespace engine {

namespace {

constexpr std::array<std::pair<std::string_view, TemplateLine>, 4> kTags = {{
    {"<show_actual_mail>", TemplateLine::EnclosedMessage},
    {"<show_invalid_attachment_list>", TemplateLine::RemovedList},
    {"<show_virus_list>", TemplateLine::VirusList},
    {"<show_update_message>", TemplateLine::UpdateMessage},
}};

constexpr std::string_view kHtmlStart = "<html>";
// Longest character reference the body writers produce ("&nbsp;").
constexpr std::size_t kLongestReference = 6;

const std::string* placeholder(char letter, const PlaceholderValues& values) {
    switch (platform::fold_upper(letter)) {
    case 'T': return &values.recipient;
    case 'F': return &values.sender;
    case 'S': return &values.subject;
    case 'I': return &values.message_id;
    case 'A': return &values.action;
    case 'C': return &values.phrase;
    case 'V': return &values.v;
    default: return nullptr;
    }
}

}  // namespace

TemplateLine classify_template_line(std::string_view line) {
    const std::string_view trimmed = trim_spaces(line);
    if (trimmed.starts_with('#')) return TemplateLine::Comment;
    for (const auto& [tag, kind] : kTags)
        if (platform::istarts_with(trimmed, tag)) return kind;
    return TemplateLine::Text;
}

bool begins_html(std::string_view line) {
    return platform::istarts_with(trim_spaces(line), kHtmlStart);
}

std::string expand_placeholders(std::string_view line, const PlaceholderValues& values,
                                bool html) {
    if (line.find('%') == std::string_view::npos) {
        std::string text(line);
        cut_body_text(text);
        return text;
    }
    std::string text;
    text.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        const std::string* value =
            line[i] == '%' && i + 1 < line.size() ? placeholder(line[i + 1], values) : nullptr;
        if (!value) {
            text += line[i];
            continue;
        }
        text += html ? html_escape(*value) : *value;
        ++i;
        if (text.size() > kBodyLine) break;
    }
    cut_body_text(text);
    return text;
}

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

void spaces_to_nbsp(std::string& text, bool html) {
    if (!html || text.find(' ') == std::string::npos) return;
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    for (char c : text) {
        if (c == ' ') out += "&nbsp;";
        else out += c;
    }
    text = std::move(out);
}

void cut_body_text(std::string& text, std::size_t limit) {
    if (text.size() <= limit) return;
    std::size_t end = limit;
    if (end == 0) {
        text.clear();
        return;
    }
    // A '&' close before the cut whose reference the cut would split goes with it.
    const std::size_t from = end > kLongestReference ? end - kLongestReference : 0;
    if (std::size_t amp = text.rfind('&', end - 1); amp != std::string::npos && amp >= from) {
        std::size_t semi = text.find(';', amp);
        if (semi == std::string::npos || semi >= end) end = amp;
    }
    text.resize(end);
}

std::string template_path(std::string_view run_dir, std::string_view filename) {
    if (filename.starts_with('/')) return std::string(filename);
    return std::string(run_dir) + std::string(filename);
}

}  // namespace engine
