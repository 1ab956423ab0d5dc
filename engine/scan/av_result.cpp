#include "engine/scan/av_result.h"

#include "engine/base/bounds.h"
#include "engine/base/report_log.h"
#include "engine/base/streams.h"
#include "engine/base/strings.h"
#include "platform/files.h"
#include "platform/names.h"

namespace engine {

namespace {

// First byte of the line that opens the antivirus engine's report.
constexpr char kReportStart = '\xFE';
constexpr std::string_view kCorruptedEnding = "corrupted.";

std::string quoted_word(std::string_view word) {
    // Room for the two quotes within the caller's buffer.
    return "\"" + std::string(word.substr(0, kAvTextLength - 2)) + "\"";
}

// The remembered line of the part: "<part path><TAB><status>".
AvResult judge_line(std::string_view line) {
    AvResult result;
    if (std::size_t tab = line.find('\t'); tab != std::string_view::npos) {
        std::string_view status = line.substr(tab + 1);
        const char first = status.empty() ? '\0' : platform::fold_upper(status.front());
        if (first == 'D' || first == 'I') {
            result.status = platform::istarts_with(status, "disinfected:") ? "Disinfected"
                                                                             : "Deleted";
            std::string_view text = trim_right(line);
            if (std::size_t blank = text.rfind(' '); blank != std::string_view::npos)
                result.virus = quoted_word(text.substr(blank + 1));
            return result;
        }
    }
    // A line without a TAB has no status and is judged by this rule only.
    if (line.size() >= kCorruptedEnding.size() &&
        platform::iequals(line.substr(line.size() - kCorruptedEnding.size()), kCorruptedEnding)) {
        result.status = "Deleted";
        result.virus = "Corrupted-File";
    }
    return result;
}

}  // namespace

AvReport AvReport::parse(std::string_view bytes) {
    AvReport report;
    TextBytes in(bytes);
    std::string line;
    bool started = false;
    while (read_text_line(in, bounds::kMessageLine, line)) {
        if (started) report.lines_.push_back(line);
        else started = !line.empty() && line.front() == kReportStart;
    }
    return report;
}

AvReport AvReport::read(std::string_view report_path, std::int64_t mark) {
    if (mark < 0) return {};
    const std::optional<std::string> bytes =
        platform::read_file_from(report_path, static_cast<std::uint64_t>(mark));
    return bytes ? parse(*bytes) : AvReport{};
}

AvReport AvReport::read(const ReportLog& log, std::int64_t mark) {
    const std::optional<std::string> bytes = report_since(log, mark);
    return bytes ? parse(*bytes) : AvReport{};
}

AvResult AvReport::result_for(std::string_view part_path) const {
    if (part_path.empty()) return {};
    const std::string* remembered = nullptr;
    for (const std::string& line : lines_) {
        if (line.empty()) continue;
        if (line.size() >= part_path.size() && platform::istarts_with(line, part_path))
            remembered = &line;
        else if (remembered)
            break;
    }
    return remembered ? judge_line(*remembered) : AvResult{};
}

AvResult read_av_result(std::string_view report_path, std::int64_t mark,
                        std::string_view part_path) {
    if (mark < 0 || part_path.empty()) return {};
    return AvReport::read(report_path, mark).result_for(part_path);
}

}  // namespace engine
