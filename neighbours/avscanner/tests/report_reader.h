// Test helper: reads a report back the way the scanning engine does, so that the antivirus
// engine's lines are checked against the reader they are written for: from the mark on, skip to
// the first line whose first byte is 0xFE; then skip empty lines, remember the last line that
// begins (without case) with the part path, and stop at the first other line after one. A status
// (after the first TAB) beginning with 'D' or 'I' gives "Disinfected" for "disinfected:" and
// "Deleted" otherwise, with the line's last word in double quotes as the virus; a line ending
// "corrupted." gives "Deleted" and "Corrupted-File".
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace testing_report {

struct AvResult {
    std::string status, virus;
};

inline bool istarts(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

inline std::vector<std::string> text_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

inline bool has_crlf_line_ends(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    return text.empty() || text.back() == '\n';
}

// The status (after the TAB) of the report's line for `path`, or "" when it has none.
inline std::string finding_status(std::string_view report, std::string_view path) {
    const std::string prefix = std::string(path) + '\t';
    for (const std::string& line : text_lines(report))
        if (line.starts_with(prefix)) return line.substr(prefix.size());
    return {};
}

inline AvResult read_av_result(std::string_view report, long mark, std::string_view part_path) {
    AvResult r;
    if (mark < 0 || static_cast<std::size_t>(mark) > report.size()) return r;
    bool in_report = false;
    std::string found;
    for (const std::string& line : text_lines(report.substr(static_cast<std::size_t>(mark)))) {
        if (!in_report) {
            in_report = !line.empty() && line[0] == '\xFE';
            if (!in_report) continue;
        }
        if (line.empty()) continue;
        if (istarts(line, part_path)) {
            found = line;
        } else if (!found.empty()) {
            break;
        }
    }
    if (found.empty()) return r;
    auto tab = found.find('\t');
    std::string status = tab == std::string::npos ? std::string() : found.substr(tab + 1);
    char first = status.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(status[0])));
    if (first == 'D' || first == 'I') {
        r.status = istarts(status, "disinfected:") ? "Disinfected" : "Deleted";
        auto blank = found.rfind(' ');
        if (blank != std::string::npos) r.virus = "\"" + found.substr(blank + 1) + "\"";
    } else if (found.size() > 9 && istarts(found.substr(found.size() - 10), "corrupted.")) {
        r.status = "Deleted";
        r.virus = "Corrupted-File";
    }
    return r;
}

}  // namespace testing_report
