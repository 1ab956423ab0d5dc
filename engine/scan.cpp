#include "engine/scan.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "engine/paths.h"
#include "engine/report_log.h"
#include "engine/strings.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/process.h"

namespace engine {

namespace {

constexpr std::string_view kAvDirectory = "AVPLITE";
constexpr std::string_view kAvName = "AVPDOS32.EXE";
constexpr std::string_view kGenericPart = ".ATT";
constexpr std::string_view kReturnCode = "Return Code from AV is %d\n";
// Codes up to this one neither rebuild the message nor warn.
constexpr int kLastCleanCode = 2;

// Switches of the whole-directory scan, without and with deleting infected files; the report
// switch and the work dir follow.
const std::vector<std::string> kScanSwitches = {"/-", "/M", "/P", "/B", "/Y", "/R", "/*"};
const std::vector<std::string> kDeleteSwitches = {"/E", "/M", "/P", "/B", "/R", "/*"};
// Switches of the re-scan of one attachment; its part file follows.
const std::vector<std::string> kRescanSwitches = {"/-", "/M", "/P", "/B", "/Y", "/R"};

bool ends_with_generic_part(std::string_view name) {
    return name.size() >= kGenericPart.size() &&
           platform::iequals(name.substr(name.size() - kGenericPart.size()), kGenericPart);
}

bool matches_an_item(const std::vector<std::string>& items, std::string_view name) {
    return std::any_of(items.begin(), items.end(),
                       [&](const std::string& item) { return match_pattern(item, name); });
}

// The display name of the first attachment still present, or "".
std::string first_present_attachment(const MessageContext& msg) {
    for (const Segment& s : msg.segments)
        if (s.value && s.status != SegmentStatus::Removed) return s.display_name.value_or("");
    return {};
}

// A part file the antivirus engine deleted or emptied is no longer part of the message. True
// when one was still counted as present.
bool mark_missing_parts_removed(MessageContext& msg) {
    bool removed = false;
    for (Segment& s : msg.segments) {
        if (!s.value) continue;
        auto size = file_exists_size(s.path);
        if (size && *size > 0) continue;
        removed = removed || s.status != SegmentStatus::Removed;
        s.status = SegmentStatus::Removed;
    }
    return removed;
}

// Moves an infected part file into [General] QuarantineDirectory under its upper-case name,
// never over a file already there.
void quarantine_part(const RunContext& run, const Segment& s) {
    const std::string directory = read_general_key(run, "QuarantineDirectory");
    if (directory.empty() || !directory_exists(directory)) return;
    const std::string target = platform::join_path(directory, quarantine_name(s.path));
    const std::string shown = s.display_name.value_or("");
    if (auto moved = platform::move_noreplace(s.path, target); !moved) {
        log_message(run, "Unable to move infected file %s to Quarantine Directory: %s\n", shown,
                    moved.error().text);
        return;
    }
    log_message(run, "\n");
    log_message(run, "Moving infected file %s to Quarantine Directory.\n", shown);
    log_message(run, "This file is saved as %s.\n\n", target);
}

// Each attachment alone, to weed out the infected ones. With a single attachment the
// whole-directory result stands for it and the antivirus engine is not run again.
ScanOutcome rescan_each_attachment(RunContext& run, MessageContext& msg, int whole_result) {
    log_message(run, "\nSince some of the attachments are still infected,\n");
    log_message(run, "doing re-scan of each attachment separately to\n");
    log_message(run, "weed-out the virus-infected file.\n\n");
    const std::string progress = run.run_dir + "VARNHOLT.SEM";
    for (Segment& s : msg.segments) {
        if (!s.value || !s.display_name || s.status == SegmentStatus::Removed) continue;
        (void)create_empty_file(progress);
        if (!platform::exists(s.path)) continue;
        log_message(run, "Now scanning %s...\n\n", *s.display_name);
        int code = whole_result;
        if (msg.attachment_count != 1) {
            std::vector<std::string> arguments = kRescanSwitches;
            arguments.push_back(s.path);
            AvRun av = run_antivirus(run, arguments);
            log_message(run, kReturnCode, av.code);
            if (av.code == kAvNotStarted) {
                report_antivirus_not_started(run, av.error);
                return ScanOutcome::ScannerUnavailable;
            }
            code = av.code;
        }
        if (!infections_remain(code)) continue;
        s.status = SegmentStatus::Removed;
        quarantine_part(run, s);
    }
    msg.scan_result = whole_result == kAvDeleted ? kAvDeleted : kAvInfected;
    return ScanOutcome::Scanned;
}

// The whole work dir at once, with the report switch; then the re-scan when infections remain.
ScanOutcome foreground_scan(RunContext& run, MessageContext& msg, std::string_view work_dir,
                            ScanMode mode) {
    msg.foreground_scan = true;
    msg.delete_mode = mode == ScanMode::Queue && switch_on(read_general_key(run, "Action"));
    msg.report_mark = -1;
    if (run.report.enabled())
        if (auto size = platform::file_size(run.report.path))
            msg.report_mark = static_cast<std::int64_t>(*size);

    std::vector<std::string> arguments = msg.delete_mode ? kDeleteSwitches : kScanSwitches;
    if (run.report.enabled()) arguments.push_back(run.report.av_switch);
    arguments.emplace_back(work_dir);
    AvRun av = run_antivirus(run, arguments);
    msg.scan_result = av.code;
    if (av.code == kAvNotStarted) {
        report_antivirus_not_started(run, av.error);
        return ScanOutcome::ScannerUnavailable;
    }
    log_message(run, kReturnCode, av.code);
    const bool removed =
        (msg.delete_mode || infections_remain(av.code)) && mark_missing_parts_removed(msg);
    // An attachment the antivirus engine deleted under a clean code is still a deleted infected
    // file: the message is rebuilt without it, never given back as it came.
    if (removed && av.code >= kAvClean && av.code <= kLastCleanCode) msg.scan_result = kAvDeleted;
    if (!infections_remain(av.code)) return ScanOutcome::Scanned;
    return rescan_each_attachment(run, msg, av.code);
}

// Attachments that could not pass through VHTEMP are scanned in the foreground; the worse of the
// two results stands.
ScanOutcome background_then_foreground(RunContext& run, MessageContext& msg,
                                       std::string_view work_dir, ScanMode mode,
                                       VhtempFiles& vhtemp) {
    msg.foreground_scan = false;
    msg.delete_mode = false;
    BackgroundResult background = background_scan(run, msg, vhtemp);
    msg.scan_result = background.code;
    if (background.not_passed.empty()) return ScanOutcome::Scanned;
    const bool lost_in_background = msg.delete_mode;
    ScanOutcome outcome = foreground_scan(run, msg, work_dir, mode);
    if (outcome != ScanOutcome::Scanned) return outcome;
    msg.delete_mode = msg.delete_mode || lost_in_background;
    msg.scan_result = std::max(msg.scan_result, background.code);
    return outcome;
}

}  // namespace

std::string antivirus_path(const RunContext& run) {
    return run.run_dir + std::string(kAvDirectory) + "/" + std::string(kAvName);
}

AvRun run_antivirus(const RunContext& run, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{antivirus_path(run)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    platform::StartOptions options;
    options.working_directory = run.run_dir + std::string(kAvDirectory);
    auto child = platform::start_process(argv, options);
    if (!child) {
        const platform::Error& e = child.error();
        return {kAvNotStarted, e.code != 0 ? std::strerror(e.code) : e.text};
    }
    int code = child->wait();
    if (code == kAvAlsoClean1 || code == kAvAlsoClean2) code = kAvClean;
    return {code, {}};
}

std::optional<std::string> antivirus_start_problem(const RunContext& run) {
    const std::string path = platform::resolve(antivirus_path(run));
    if (::access(path.c_str(), X_OK) != 0) return std::strerror(errno);
    if (!platform::is_regular_file(path)) return std::strerror(EACCES);
    if (!platform::is_directory(run.run_dir + std::string(kAvDirectory)))
        return std::strerror(ENOTDIR);
    return std::nullopt;
}

void report_antivirus_not_started(const RunContext& run, std::string_view reason) {
    console_print(std::string(kAvName) + ": " + std::string(reason) + "\n");
    log_message(run, "Unable to start the antivirus engine %s: %s\n", antivirus_path(run),
                reason);
}

ScanChoice choose_scan(const RunContext& run, const MessageContext& msg, ScanMode mode) {
    if (mode == ScanMode::Mailbox) return {};
    const std::string type = read_general_key(run, "ScanType");
    if (type.empty() || type.front() == '0') return {};
    const std::vector<std::string> items =
        list_items(read_general_key(run, "BackGroundScanningOnlyFor"));
    if (items.empty()) return {true, first_present_attachment(msg)};
    for (const Segment& s : msg.segments) {
        if (!(s.value || s.html) || !s.display_name || ends_with_generic_part(*s.display_name))
            continue;
        if (!matches_an_item(items, *s.display_name)) return {true, *s.display_name};
    }
    return {false, std::nullopt};
}

ScanOutcome scan_attachments(RunContext& run, MessageContext& msg, std::string_view work_dir,
                             ScanMode mode, VhtempFiles& vhtemp) {
    log_message(run, "Scanning attachments now...\n");
    const ScanChoice choice = choose_scan(run, msg, mode);
    if (choice.forced_by)
        log_message(run,
                    "Attachments <%s> not present in BackGroundScanningOnlyFor list.\n"
                    "Forcing foreground scanning.\n",
                    *choice.forced_by);
    if (!choice.foreground) return background_then_foreground(run, msg, work_dir, mode, vhtemp);
    return foreground_scan(run, msg, work_dir, mode);
}

}  // namespace engine
