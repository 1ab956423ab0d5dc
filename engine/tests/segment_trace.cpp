#include "segment_trace.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <set>

#include "test_support.h"

namespace engine::testing {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool in_dir(std::string_view dir, std::string_view path) {
    return !dir.empty() && path.size() > dir.size() && path.starts_with(dir) &&
           path[dir.size()] == '/';
}

// Every digit run of `text` that is one of `stems` becomes "#".
std::string without_stems(std::string_view text, const std::set<std::string, std::less<>>& stems) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (!is_digit(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && is_digit(text[end])) ++end;
        std::string_view run = text.substr(i, end - i);
        out += stems.count(run) ? std::string("#") : std::string(run);
        i = end;
    }
    return out;
}

// The digits a work file's name begins with.
std::string stem_of(std::string_view path) {
    std::string_view name = path.substr(path.rfind('/') + 1);
    std::size_t end = 0;
    while (end < name.size() && is_digit(name[end])) ++end;
    return std::string(name.substr(0, end));
}

bool text_segment(SegmentType type) {
    return type == SegmentType::ClosingBoundary || type == SegmentType::PartHeader;
}

// A work-derived display name begins with its file's digits; any other name is shown as it is.
std::string shown_name(const std::optional<std::string>& name,
                       const std::set<std::string, std::less<>>& stems) {
    if (!name) return "-";
    std::string text = escaped(*name);
    std::size_t end = 0;
    while (end < text.size() && is_digit(text[end])) ++end;
    if (end > 0 && stems.count(std::string_view(text).substr(0, end))) text.replace(0, end, "#");
    return text;
}

std::string shown_path(const Segment& s, const TraceDirs& dirs,
                       const std::set<std::string, std::less<>>& stems) {
    if (text_segment(s.type)) return "\"" + escaped(s.text) + "\"";
    if (carries_text(s)) return escaped(s.text);
    if (in_dir(dirs.work_dir, s.file))
        return "WORK" + without_stems(s.file.substr(dirs.work_dir.size()), stems);
    if (in_dir(dirs.queue_dir, s.file)) return "QUEUE" + s.file.substr(dirs.queue_dir.size());
    return escaped(s.file);
}

void append_contents(std::string& out, const std::string& path) {
    const std::string bytes = read_raw(path);
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t lf = bytes.find('\n', start);
        bool ended = lf != std::string::npos;
        std::string_view line(bytes.data() + start, (ended ? lf : bytes.size()) - start);
        if (ended && line.ends_with('\r')) line.remove_suffix(1);
        out += "    | " + escaped(line) + (ended ? "\n" : "  (no line end)\n");
        start = ended ? lf + 1 : bytes.size();
    }
}

std::string flags_of(const Segment& s) {
    std::string out = std::string(" value=") + (s.is_attachment ? "1" : "0") + " html=" +
                      (s.html ? "1" : "0");
    if (s.tnef) out += " tnef";
    if (s.uue) out += " uue";
    return out;
}

}  // namespace

std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\\') out += "\\\\";
        else if (u < 0x20 || u == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string segment_trace(const SegmentList& segments, const TraceDirs& dirs, bool with_contents,
                          bool with_flags) {
    std::set<std::string, std::less<>> stems;
    for (const Segment& s : segments)
        if (!text_segment(s.type) && in_dir(dirs.work_dir, s.file) && !stem_of(s.file).empty())
            stems.insert(stem_of(s.file));

    std::string out;
    for (const Segment& s : segments) {
        out += std::to_string(static_cast<int>(s.type)) + " " +
               std::to_string(static_cast<int>(s.kind)) + " " +
               std::to_string(static_cast<int>(s.status)) + " " +
               shown_path(s, dirs, stems) + " " + shown_name(s.display_name, stems) +
               (with_flags ? flags_of(s) : std::string()) + "\n";
        if (with_contents && !text_segment(s.type) && in_dir(dirs.work_dir, s.file) &&
            file_exists(s.file))
            append_contents(out, s.file);
    }
    return out;
}

}  // namespace engine::testing
