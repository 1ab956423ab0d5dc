#include "engine/scan/scan.h"

#include <algorithm>
#include <utility>
#include <csignal>
#include <cstdlib>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/paths.h"
#include "engine/base/quarantine.h"
#include "engine/base/report_log.h"
#include "engine/base/segments.h"
#include "engine/scan/start_checks.h"
#include "engine/base/strings.h"
#include "engine/scan/third_view.h"
#include "engine/scan/unscanned_files.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/process.h"

namespace engine {

namespace {

constexpr std::string_view kAvDirectory = "AVPLITE";
constexpr std::string_view kAvName = "AVPDOS32.EXE";
constexpr std::string_view kReturnCode = "Return Code from AV is %d\n";

// Switches of the whole-directory scan, without and with deleting infected files; the report
// switch and the work dir follow.
const std::vector<std::string> kScanSwitches = {"/-", "/M", "/P", "/B", "/Y", "/R", "/*"};
const std::vector<std::string> kDeleteSwitches = {"/E", "/M", "/P", "/B", "/R", "/*"};
// Switches of the re-scan of one attachment; its part file follows.
const std::vector<std::string> kRescanSwitches = {"/-", "/M", "/P", "/B", "/Y", "/R"};

// What an answer of the antivirus engine (or of the background scan) says of the message. Any
// answer that says neither clean, cleaned nor deleted counts as infected.
ScanFinding finding_of(int code) {
    switch (code) {
    case kAvClean: return ScanFinding::Clean;
    case kAvCleaned: return ScanFinding::Cleaned;
    case kAvDeleted: return ScanFinding::Deleted;
    default: return ScanFinding::Infected;
    }
}

bool matches_an_item(const std::vector<std::string>& items, std::string_view name) {
    return std::any_of(items.begin(), items.end(),
                       [&](const std::string& item) { return match_pattern(item, name); });
}

// The display name of the first attachment still present, or "".
std::string first_present_attachment(const MessageContext& msg) {
    for (const Segment& s : msg.segments)
        if (s.is_attachment && s.status != SegmentStatus::Removed) return s.display_name.value_or("");
    return {};
}

// The first attachment (or HTML part) with a name that no item matches; generic parts pass.
const Segment* first_not_listed(const std::vector<std::string>& items, const MessageContext& msg) {
    for (const Segment& s : msg.segments) {
        if (!(s.is_attachment || s.html) || !s.display_name || is_generic_part(s)) continue;
        if (!matches_an_item(items, *s.display_name)) return &s;
    }
    return nullptr;
}

// Whether a file is still there and still holds something: the antivirus engine neither deleted
// nor emptied it.
bool still_scannable(const std::string& path) {
    auto size = file_exists_size(path);
    return size && *size > 0;
}

// An empty part came empty: the antivirus engine took nothing from it, and it stays.
bool came_empty(const Segment& s) {
    return s.as_split && s.as_split->size == 0 && platform::is_regular_file(s.file);
}

// A part file the antivirus engine deleted or emptied is no longer part of the message. True
// when one was still counted as present.
bool mark_missing_parts_removed(MessageContext& msg) {
    bool removed = false;
    for (Segment& s : msg.segments) {
        if (!s.is_attachment || still_scannable(s.file) || came_empty(s)) continue;
        removed = removed || s.status != SegmentStatus::Removed;
        s.status = SegmentStatus::Removed;
    }
    return removed;
}

// Moves an infected part file into [General] QuarantineDirectory under its upper-case name, or
// the next free numbered one: never over a file already there. Without a quarantine directory
// set up the file is kept nowhere; one that is set up and cannot take the file (missing, a plain
// file, read-only, full) is an error: the attachment must not be cut out and lost.
// A part an earlier pass over the message moved there already is not moved again.
platform::Status quarantine_part(const RunContext& run, const MessageContext& msg,
                                 const Segment& s) {
    const std::string shown = s.display_name.value_or("");
    const std::string directory = read_general_key(run, "QuarantineDirectory");
    if (directory.empty()) {
        log_message(run, "No quarantine directory is set up: infected file %s is kept nowhere.\n",
                    shown);
        return {};
    }
    if (!directory_exists(directory))
        return platform::Error{ENOTDIR, "the quarantine directory " + directory +
                                            " is no directory"};
    auto moved = move_once_into_quarantine(msg.record, s.file, directory, quarantine_name(s.file));
    if (!moved) return moved.error();
    log_message(run, "\n");
    if (moved->earlier) {
        log_message(run, "Infected file %s is in the Quarantine Directory already as %s.\n\n",
                    shown, moved->path);
        return {};
    }
    log_message(run, "Moving infected file %s to Quarantine Directory.\n", shown);
    log_message(run, "This file is saved as %s.\n\n", moved->path);
    return {};
}

// The message was not scanned to its end; `why` goes with it into the report log.
ScanOutcome unscanned(MessageContext& msg, std::string why) {
    msg.unscanned_reason = std::move(why);
    return ScanOutcome::NotScanned;
}

// The files the whole-directory scan sees (note_work_files), those of the message's segments
// first in the message's order, then the rest in name order.
platform::Result<std::vector<WorkFile>> files_of(const MessageContext& msg,
                                                 std::string_view work_dir) {
    auto noted = note_work_files(work_dir);
    if (!noted) return noted.error();
    std::vector<WorkFile> files = std::move(noted).value();
    std::unordered_map<std::string, std::size_t> place;
    for (const Segment& s : msg.segments) place.emplace(s.file, place.size());
    auto rank = [&](const WorkFile& f) {
        auto found = place.find(f.path);
        return found == place.end() ? place.size() : found->second;
    };
    std::stable_sort(files.begin(), files.end(), [&](const WorkFile& a, const WorkFile& b) {
        return rank(a) < rank(b);
    });
    return files;
}

// The attachment segment a work file belongs to, when it is one the message can lose.
Segment* removable_attachment(MessageContext& msg, std::string_view path) {
    for (Segment& s : msg.segments)
        if (s.is_attachment && s.display_name && s.status != SegmentStatus::Removed && s.file == path)
            return &s;
    return nullptr;
}

void mark_infected_beyond_attachments(const RunContext& run, MessageContext& msg,
                                      std::string_view what) {
    log_message(run, "%s\n", what);
    msg.infected_beyond_attachments = true;
}

// A file the antivirus engine deleted or emptied that the message cannot lose (its header, a
// text part) takes the whole message with it.
void check_files_lost(const RunContext& run, MessageContext& msg,
                      const std::vector<WorkFile>& before) {
    std::unordered_set<std::string_view> attachments;
    for (const Segment& s : msg.segments)
        if (s.is_attachment) attachments.insert(s.file);
    for (const WorkFile& f : before) {
        // The message's own third view: what it shows is judged by the search for the parts.
        if (f.size == 0 || still_scannable(f.path) || is_third_view(f.path)) continue;
        if (!attachments.count(f.path))
            mark_infected_beyond_attachments(
                run, msg, "The antivirus engine removed " + f.path + ", which is no attachment.");
    }
}

// Finds the infected files among those of a whole-directory scan that found infections, by
// halving: each half is scanned in a directory of its own, and only the infected halves are
// halved again. k infected files of n cost about 2k log2(n) starts, and each file's verdict is
// the one its own scan would give.
class InfectedFileSearch {
public:
    InfectedFileSearch(RunContext& run, MessageContext& msg)
        : run_(run), msg_(msg) {}

    // The infected files among `files`. `known_infected`: the whole-directory scan saw these
    // very files infected, so the first group needs no run of its own. Nothing when a run
    // failed; failure() then says how.
    std::optional<std::vector<std::string>> find(const std::vector<std::string>& files,
                                                 bool known_infected) {
        std::vector<std::string> infected;
        if (!known_infected) {
            auto found = scan_group(files);
            if (!found) return std::nullopt;
            if (!*found) return infected;
        }
        if (!halve(files, infected)) return std::nullopt;
        return infected;
    }
    ScanOutcome failure() const { return failure_; }

private:
    bool halve(std::span<const std::string> files, std::vector<std::string>& infected) {
        if (files.size() == 1) {
            infected.push_back(files.front());
            return true;
        }
        const std::size_t half = files.size() / 2;
        for (auto part : {files.first(half), files.subspan(half)}) {
            auto found = scan_group(part);
            if (!found) return false;
            if (*found && !halve(part, infected)) return false;
        }
        return true;
    }

    // Whether the group is infected; nothing when its scan failed.
    std::optional<bool> scan_group(std::span<const std::string> files) {
        (void)create_empty_file(run_.run_dir + "VARNHOLT.SEM");
        log_message(run_, "Now scanning %s...\n\n", names_of(files));
        std::string target;
        GroupDirectory group;
        if (files.size() == 1) {
            target = files.front();
        } else {
            if (auto made = group.make(run_, files); !made)
                return fail(ScanOutcome::NotScanned, made.error());
            target = group.path;
        }
        const AvRun av = scan_one_file(run_, target);
        switch (verdict_of(av.code)) {
        case AvVerdict::Clean: return false;
        case AvVerdict::Infected:
        case AvVerdict::Deleted: return true;
        case AvVerdict::ScannerFailed:
            if (av.code == kAvNotStarted) report_antivirus_not_started(run_, av.error);
            return fail(ScanOutcome::ScannerUnavailable, {0, av_failure_text(run_, av)});
        case AvVerdict::Cleaned:
        case AvVerdict::NotScanned: break;
        }
        return fail(ScanOutcome::NotScanned, {0, av_failure_text(run_, av)});
    }

    std::optional<bool> fail(ScanOutcome outcome, const platform::Error& error) {
        failure_ = outcome;
        msg_.unscanned_reason = error.text;
        return std::nullopt;
    }

    // What the log shows of a group: its display names, or their number when there are many.
    std::string names_of(std::span<const std::string> files) {
        constexpr std::size_t kNamesShown = 4;
        if (files.size() > kNamesShown) return std::to_string(files.size()) + " files";
        std::string names;
        for (const std::string& path : files) {
            if (!names.empty()) names += ", ";
            const Segment* s = removable_attachment(msg_, path);
            names += s ? *s->display_name : std::string(platform::file_name_part(path));
        }
        return names;
    }

    // A directory of the work dir that holds links to one group's files while it is scanned.
    struct GroupDirectory {
        std::string path;
        std::vector<std::string> links;
        GroupDirectory() = default;
        GroupDirectory(const GroupDirectory&) = delete;
        GroupDirectory& operator=(const GroupDirectory&) = delete;
        ~GroupDirectory() {
            for (const std::string& link : links) (void)::unlink(link.c_str());
            if (!path.empty()) (void)::rmdir(path.c_str());
        }
        platform::Status make(RunContext& run,
                              std::span<const std::string> files) {
            auto made = make_random_directory(run.names, run.work_dir);
            if (!made) return made.error();
            path = std::move(made).value();
            for (const std::string& file : files) {
                std::string link = platform::join_path(path, platform::file_name_part(file));
                if (auto put = link_or_copy(file, link); !put) return put;
                links.push_back(std::move(link));
            }
            return {};
        }
    };

    RunContext& run_;
    MessageContext& msg_;
    ScanOutcome failure_ = ScanOutcome::NotScanned;
};

// Finds the infected files and removes the infected attachments from the message. An infected
// file the message cannot lose, or an infection the search cannot pin on any file, takes the
// whole message.
ScanOutcome rescan_infected(RunContext& run, MessageContext& msg,
                            const std::vector<WorkFile>& seen, int whole_result, bool lost_before) {
    // The antivirus engine deleted or emptied one of them, or the on-access scanner an
    // attachment before the start (which the third view still holds).
    bool files_lost = lost_before;
    log_message(run, "\nSince some of the attachments are still infected,\n");
    log_message(run, "doing re-scan of each attachment separately to\n");
    log_message(run, "weed-out the virus-infected file.\n\n");
    // The message's third view is left out of the search: an infection it shows is one of its
    // parts' (removed with that part, and the rebuilt message is scanned once more), or one
    // that no part carries, which takes the whole message.
    bool third_view = false;
    std::vector<std::string> files;
    for (const WorkFile& f : seen) {
        if (is_third_view(f.path)) third_view = true;
        else if (still_scannable(f.path)) files.push_back(f.path);
        else files_lost = files_lost || f.size > 0;
    }
    // What the search may not change: the files as the whole-directory scan left them.
    auto noted = note_work_files(run.work_dir);
    if (!noted)
        return unscanned(msg, "the work files could not be looked at: " + noted.error().text);
    const std::vector<WorkFile> kept = std::move(noted).value();
    std::vector<std::string> infected;
    if (!files.empty()) {
        InfectedFileSearch search(run, msg);
        // Without the third view the rest is infected only when its halves are: a single file
        // needs a start of its own.
        auto found = search.find(files, !files_lost && (!third_view || files.size() > 1));
        if (!found) return search.failure();
        infected = std::move(*found);
    }
    // Infections remain, and none is in a file still here or one the antivirus engine took.
    if (infected.empty() && !files_lost)
        mark_infected_beyond_attachments(
            run, msg, third_view ? "The antivirus engine finds an infection in the message itself "
                                   "that none of its parts carries."
                                 : "The infection could not be pinned on any one file of the "
                                   "message.");
    for (const std::string& path : infected)
        if (!removable_attachment(msg, path))
            mark_infected_beyond_attachments(run, msg,
                                             "Infected file " + path + " is no attachment.");
    if (std::string why = check_files_kept(kept); !why.empty()) return unscanned(msg, why);
    // A message that goes whole into the quarantine directory holds its infected attachments:
    // they get no quarantine files of their own.
    const bool whole_message = msg.infected_beyond_attachments;
    for (const std::string& path : infected) {
        Segment* s = removable_attachment(msg, path);
        if (!s) continue;
        s->status = SegmentStatus::Removed;
        if (whole_message) continue;
        if (platform::Status kept_in = quarantine_part(run, msg, *s); !kept_in)
            return unscanned(msg, "infected file " + s->display_name.value_or(path) +
                                      " could not be kept in the quarantine directory: " +
                                      kept_in.error().text);
    }
    msg.finding = whole_result == kAvDeleted ? ScanFinding::Deleted : ScanFinding::Infected;
    return ScanOutcome::Scanned;
}

// The outcome of a whole-directory run that did not scan; the reason goes with the message.
ScanOutcome not_scanned(const RunContext& run, MessageContext& msg, const AvRun& av) {
    msg.unscanned_reason = av_failure_text(run, av);
    if (av.code == kAvNotStarted) report_antivirus_not_started(run, av.error);
    return verdict_of(av.code) == AvVerdict::ScannerFailed ? ScanOutcome::ScannerUnavailable
                                                           : ScanOutcome::NotScanned;
}

// The whole work dir at once, with the report switch; then the search for the infected files
// when infections remain. `lost_before`: the background scan took attachments out already.
ScanOutcome foreground_scan(RunContext& run, MessageContext& msg, ScanMode mode,
                            bool lost_before = false) {
    msg.foreground_scan = true;
    msg.delete_mode = mode == ScanMode::Queue && switch_on(read_general_key(run, "Action"));
    msg.report_mark = -1;
    if (run.report.enabled())
        if (auto size = platform::file_size(run.report.path))
            msg.report_mark = static_cast<std::int64_t>(*size);

    // Nothing but the message's own files is scanned with it: what an earlier start of the
    // antivirus engine left (its own temporary file) would be read as an answer about this one.
    if (const std::vector<std::string> strays = remove_stray_entries(
            run.work_dir, [&](const std::string& name) { return run.names.made(name); });
        !strays.empty())
        log_message(run, "Removed from the work directory what no step of this message made: %s\n",
                    join_list_items(strays));
    auto listed = files_of(msg, run.work_dir);
    if (!listed)
        return unscanned(msg, "the work files could not be looked at before the scan: " +
                                  listed.error().text);
    const std::vector<WorkFile> seen = std::move(listed).value();
    std::vector<std::string> arguments = msg.delete_mode ? kDeleteSwitches : kScanSwitches;
    if (run.report.enabled()) arguments.push_back(run.report.av_switch);
    arguments.emplace_back(run.work_dir);
    AvRun av = run_antivirus(run, arguments);
    msg.finding = finding_of(av.code);
    if (av.code != kAvNotStarted) log_message(run, kReturnCode, av.code);
    // A file of this message that the scanner cannot open whole takes the message whole.
    if (av.code == kAvScanError && mark_unscanned_files(run, msg))
        return ScanOutcome::Scanned;
    if (!scan_completed(av.code)) return not_scanned(run, msg, av);
    if (std::string why = check_whole_directory_answer(run, msg, seen, av.code, msg.delete_mode);
        !why.empty())
        return unscanned(msg, why);
    const bool removed =
        (msg.delete_mode || infections_remain(av.code)) && mark_missing_parts_removed(msg);
    // An attachment the antivirus engine deleted under a clean code is still a deleted infected
    // file: the message is rebuilt without it, never given back as it came.
    if (removed && av.code == kAvClean) msg.finding = ScanFinding::Deleted;
    if (msg.delete_mode || infections_remain(av.code)) check_files_lost(run, msg, seen);
    if (!infections_remain(av.code)) return ScanOutcome::Scanned;
    return rescan_infected(run, msg, seen, av.code, lost_before);
}

// The attachments pass through VHTEMP; then what no background pass takes (the text and generic
// parts, the message itself as the third view, an attachment that could not pass) goes to the
// whole-directory start, as in the foreground mode. The worse of the two results stands.
ScanOutcome background_then_foreground(RunContext& run, MessageContext& msg, ScanMode mode,
                                       VhtempFiles& vhtemp) {
    msg.foreground_scan = false;
    msg.background_scan = true;
    msg.delete_mode = false;
    BackgroundResult background = background_scan(run, msg, vhtemp);
    msg.finding = finding_of(background.code);
    const bool lost_in_background = msg.delete_mode;
    ScanOutcome outcome = foreground_scan(run, msg, mode, lost_in_background);
    if (outcome != ScanOutcome::Scanned) return outcome;
    msg.delete_mode = msg.delete_mode || lost_in_background;
    msg.finding = std::max(msg.finding, finding_of(background.code));
    return outcome;
}

}  // namespace

std::string antivirus_path(const RunContext& run) {
    return run.run_dir + std::string(kAvDirectory) + "/" + std::string(kAvName);
}

std::chrono::milliseconds scan_time_limit(const RunContext& run) {
    constexpr long kDefaultMinutes = 10;
    std::chrono::milliseconds minute = std::chrono::minutes(1);
#ifdef VARNHOLT_TEST_SEAMS
    // Tests run the hang with a shorter minute.
    if (const char* unit = std::getenv("VARNHOLT_TEST_MINUTE_MS"); unit && std::atol(unit) > 0)
        minute = std::chrono::milliseconds(std::atol(unit));
#endif
    const std::string text = read_general_key(run, "ScanTimeoutMinutes");
    char* end = nullptr;
    long minutes = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || minutes <= 0 || end == text.c_str()) minutes = kDefaultMinutes;
    // A limit past any real scan stands for "no limit" without overflowing the clock.
    constexpr long kLongestMinutes = 7L * 24 * 60;
    return minute * std::min(minutes, kLongestMinutes);
}

AvRun run_antivirus(const RunContext& run, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{antivirus_path(run)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    platform::StartOptions options;
    options.working_directory = run.run_dir + std::string(kAvDirectory);
    // The program and its directory as the check before the message's scan found them: the
    // start does not look at them once more.
    if (const std::optional<CheckedProgram> checked = std::exchange(run.antivirus_checked, {})) {
        options.checked_program = checked->program;
        options.working_directory = checked->directory;
    }
    // Its own process group, so that a hang ends with every process it started.
    options.own_process_group = true;
    auto child = platform::start_process(argv, options);
    if (!child) {
        const platform::Error& e = child.error();
        return {kAvNotStarted, e.code != 0 ? std::strerror(e.code) : e.text, std::nullopt};
    }
    // It appends its report to the log the "/WA=" switch names; whatever it did there, the
    // engine's next line opens the log anew.
    run.report.written_by_someone_else();
    std::optional<int> ended = child->wait_for(scan_time_limit(run));
    if (!ended) {
        child->kill_group();
        return {kAvTimedOut, {}, std::nullopt};
    }
    return {*ended, {}, child->end_signal()};
}

AvRun scan_one_file(RunContext& run, const std::string& path) {
    std::vector<std::string> arguments = kRescanSwitches;
    arguments.push_back(path);
    const AvRun av = run_antivirus(run, arguments);
    log_message(run, kReturnCode, av.code);
    return av;
}

std::string av_failure_text(const RunContext& run, const AvRun& av) {
    if (scan_completed(av.code)) return {};
    const std::string name = "the antivirus engine " + antivirus_path(run);
    switch (av.code) {
    case kAvNotStarted: return name + " could not be started: " + av.error;
    case kAvTimedOut:
        return name + " did not end within " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                  scan_time_limit(run)).count()) +
               " seconds and was stopped";
    case kAvUsage: return name + " refused its command line (exit code 20)";
    case kAvNoSignatures: return name + " has no usable signature files (exit code 21)";
    case kAvScanError: return name + " could not scan a file of the message whole (exit code 22)";
    case kAvReportError: return name + " could not write its report (exit code 23)";
    default: break;
    }
    if (av.signal) {
        const int signal = *av.signal;
        const char* text = ::strsignal(signal);
        return name + " was ended by signal " + std::to_string(signal) + " (" +
               (text ? text : "unknown") + ")";
    }
    return name + " gave exit code " + std::to_string(av.code) +
           ", which says nothing about the scan";
}

std::optional<std::string> antivirus_start_problem(const RunContext& run) {
    run.antivirus_checked.reset();
    struct stat status {};
    const platform::ResolvedPath found = platform::resolve_and_stat(antivirus_path(run), status);
    const std::string& path = found.path;
    if (::access(path.c_str(), X_OK) != 0) return std::strerror(errno);
    if (found.error != 0 || !S_ISREG(status.st_mode)) return std::strerror(EACCES);
    const platform::ResolvedPath directory =
        platform::resolve_and_stat(run.run_dir + std::string(kAvDirectory), status);
    if (directory.error != 0 || !S_ISDIR(status.st_mode)) return std::strerror(ENOTDIR);
    run.antivirus_checked = CheckedProgram{path, directory.path};
    return std::nullopt;
}

void report_antivirus_not_started(const RunContext& run, std::string_view reason) {
    console_print(std::string(kAvName) + ": " + std::string(reason) + "\n");
    log_message(run, "Unable to start the antivirus engine %s: %s\n", antivirus_path(run),
                reason);
}

ScanChoice choose_scan(const RunContext& run, const MessageContext& msg, ScanMode mode,
                       bool second_view_files) {
    ScanChoice choice;
    if (mode == ScanMode::Mailbox) return choice;
    const std::string type = read_general_key(run, "ScanType");
    if (type.empty() || type.front() == '0') return choice;
    if (second_view_files) {
        choice.forced_by_second_view = true;
        return choice;
    }
    choice.background_list = list_items(read_general_key(run, "BackGroundScanningOnlyFor"));
    choice.forced_by_list =
        choice.background_list.empty() || first_not_listed(choice.background_list, msg);
    choice.foreground = choice.forced_by_list;
    return choice;
}

std::string forcing_attachment(const ScanChoice& choice, const MessageContext& msg) {
    if (choice.background_list.empty()) return first_present_attachment(msg);
    const Segment* s = first_not_listed(choice.background_list, msg);
    return s ? *s->display_name : std::string();
}

ScanOutcome scan_attachments(RunContext& run, MessageContext& msg, ScanMode mode,
                             const ScanChoice& choice, VhtempFiles& vhtemp) {
    log_message(run, "Scanning attachments now...\n");
    if (choice.forced_by_second_view)
        log_message(run, "The second view's files are scanned in the foreground.\n");
    if (choice.forced_by_list)
        log_message(run,
                    "Attachments <%s> not present in BackGroundScanningOnlyFor list.\n"
                    "Forcing foreground scanning.\n",
                    forcing_attachment(choice, msg));
    // Without an on-access scanner nothing would act on VHTEMP: the run scans in the foreground.
    if (!choice.foreground && on_access_scanner_acts(run, vhtemp))
        return background_then_foreground(run, msg, mode, vhtemp);
    return foreground_scan(run, msg, mode);
}

}  // namespace engine
