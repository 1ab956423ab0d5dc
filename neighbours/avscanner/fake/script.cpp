#include "neighbours/avscanner/fake/script.h"

#include <cctype>
#include <charconv>

#include "neighbours/avscanner/report.h"
#include "platform/names.h"
#include "platform/profile.h"

namespace avscanner::fake {

namespace {

namespace profile = platform::profile;

constexpr std::string_view kSection = "Fake";
constexpr std::string_view kReportSection = "Report";
// Report lines read at most (Line1 ... Line<n>).
constexpr int kMaxReportLines = 1000;

int to_int(const std::string& text, int fallback) {
    int value = fallback;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return fallback;
    return value;
}

Action to_action(const std::string& text) {
    if (platform::iequals(text, "delete")) return Action::Delete;
    if (platform::iequals(text, "empty")) return Action::Empty;
    if (platform::iequals(text, "rewrite")) return Action::Rewrite;
    if (platform::iequals(text, "mask")) return Action::Mask;
    if (platform::iequals(text, "link")) return Action::Link;
    if (platform::iequals(text, "fifo")) return Action::Fifo;
    if (platform::iequals(text, "truncate")) return Action::Truncate;
    if (platform::iequals(text, "cure")) return Action::Cure;
    if (platform::iequals(text, "chmod")) return Action::Chmod;
    return Action::None;
}

bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

Script read_script(const std::string& ini_path) {
    Script s;
    s.code = to_int(profile::read(ini_path, kSection, "Code"), 0);
    s.infected_code = to_int(profile::read(ini_path, kSection, "InfectedCode"), s.code);
    s.search_code = to_int(profile::read(ini_path, kSection, "SearchInfectedCode"), s.infected_code);
    s.marker = profile::read(ini_path, kSection, "Marker", s.marker);
    s.action = to_action(profile::read(ini_path, kSection, "Action"));
    s.every_file = platform::iequals(profile::read(ini_path, kSection, "Files"), "all");
    s.also_on = profile::read(ini_path, kSection, "AlsoOn");
    s.status = profile::read(ini_path, kSection, "Status", s.status);
    s.arg_log = profile::read(ini_path, kSection, "ArgLog", s.arg_log);
    s.from_start = to_int(profile::read(ini_path, kSection, "FromStart"), s.from_start);
    s.read_input = to_int(profile::read(ini_path, kSection, "ReadInput"), 0) == 1;
    s.leave_file = profile::read(ini_path, kSection, "LeaveFile");
    for (int n = 1; n <= kMaxReportLines; ++n) {
        const std::string key = "Line" + std::to_string(n);
        const std::string missing = "\x01";
        std::string line = profile::read(ini_path, kReportSection, key, missing);
        if (line == missing) break;
        s.report.push_back(std::move(line));
    }
    if (s.report.empty()) s.report = {"{fe} Fake scan report of {target}", "{findings}"};
    return s;
}

std::string expand(std::string_view line, std::string_view target) {
    std::string out(line);
    replace_all(out, "{fe}", std::string(1, kReportHeaderByte));
    replace_all(out, "{tab}", "\t");
    replace_all(out, "{target}", target);
    return out;
}

std::string marked_virus(std::string_view bytes, std::string_view marker) {
    if (marker.empty()) return {};
    std::size_t at = bytes.find(marker);
    if (at == std::string_view::npos) return {};
    std::size_t begin = at + marker.size(), end = begin;
    while (end < bytes.size() && is_name_char(bytes[end])) ++end;
    std::string name(bytes.substr(begin, end - begin));
    return name.empty() ? std::string("Fake-Virus") : name;
}

}  // namespace avscanner::fake
