#include "engine/scan/unscanned_files.h"

#include "engine/base/bounds.h"
#include "engine/base/paths.h"
#include "engine/base/report_log.h"
#include "engine/base/streams.h"
#include "engine/base/strings.h"
#include "engine/scan/third_view.h"
#include "platform/files.h"
#include "platform/textstream.h"

namespace engine {

namespace {

// First byte of the line that opens the antivirus engine's report.
constexpr char kReportStart = '\xFE';
constexpr std::string_view kNotScanned = "\tnot scanned: ";

// What the log and the warning call a file of the work directory.
std::string shown_name(const MessageContext& msg, std::string_view path) {
    if (is_third_view(path)) return "the message itself";
    for (const Segment& s : msg.segments)
        if (s.file == path && s.display_name) return *s.display_name;
    return std::string(platform::file_name_part(path));
}

}  // namespace

std::vector<UnscannedFile> read_unscanned_files(std::string_view report_path, std::int64_t mark) {
    std::vector<UnscannedFile> files;
    if (mark < 0) return files;
    auto report = platform::TextStream::open(report_path, platform::TextStream::Mode::Read);
    if (!report || !report->seek(mark)) return files;
    std::string line;
    bool started = false;
    while (read_text_line(report.value(), bounds::kMessageLine, line)) {
        if (!started) {
            started = !line.empty() && line.front() == kReportStart;
            continue;
        }
        const std::size_t at = line.find(kNotScanned);
        if (at == std::string::npos || at == 0) continue;
        files.push_back({line.substr(0, at), line.substr(at + kNotScanned.size())});
    }
    return files;
}

std::optional<std::string> unscanned_reason(std::string_view report_path, std::int64_t mark,
                                            std::string_view path) {
    for (UnscannedFile& f : read_unscanned_files(report_path, mark))
        if (f.path == path) return std::move(f.why);
    return std::nullopt;
}

bool mark_unscanned_files(const RunContext& run, MessageContext& msg) {
    bool marked = false;
    for (const UnscannedFile& f : read_unscanned_files(run.report.path, msg.report_mark)) {
        // Only a file of this message: the work directory itself, or anything else, is the
        // antivirus engine's own failure.
        if (directory_of(f.path) != run.work_dir + "/") continue;
        log_message(run, "The antivirus engine cannot scan %s whole: %s.\n",
                    shown_name(msg, f.path), f.why);
        marked = true;
    }
    if (marked) {
        msg.infected_beyond_attachments = true;
        msg.unscannable_file = true;
    }
    return marked;
}

}  // namespace engine
