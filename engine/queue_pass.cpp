// The queue directory pass: every claimed message of one directory is read (header pass), handed
// to the pipeline, and put into its end state: given back to the host's queue, moved to the
// quarantine directory, or deleted. A message that cannot reach its end state safely stays
// claimed (.MS_, its lock file kept) with a line in the report log, for the next run.
#include "engine/queue_pass.h"

#include <cstdio>

#include "engine/header_pass.h"
#include "engine/message_context.h"
#include "engine/paths.h"
#include "engine/pipeline.h"
#include "engine/programs.h"
#include "engine/report_log.h"
#include "engine/startup.h"
#include "engine/strings.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace engine {

namespace {

constexpr std::string_view kSeparator =
    "-----------------------------------------------------------\n";

// "Www Mmm dd hh:mm:ss yyyy" in local time.
std::string time_text(const platform::LocalTime& t) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[32];
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d", kDays[t.weekday % 7],
                  kMonths[(t.month + 11) % 12], t.day, t.hour, t.minute, t.second, t.year);
    return text;
}

// Back to the host's queue under its .MSG name. The move never replaces: a .MSG of that name
// is another message, and the claimed file then stays for the next run.
bool return_to_queue(const RunContext& ctx, const std::string& claimed) {
    const std::string queued = queue_name(claimed);
    (void)set_normal_attributes(claimed);
    if (auto moved = platform::move_noreplace(claimed, queued); !moved) {
        report_last_error(ctx, moved.error());
        log_message(ctx, "\nUnable to Move File %s to %s\n!!!", claimed, queued);
        return false;
    }
    return true;
}

void delete_lock_file(const std::string& claimed) { (void)delete_file(message_lock_name(claimed)); }

// Given back as it came: nothing of the engine reaches the queue but the report log's lines.
void give_back_unchanged(const RunContext& ctx, MessageContext& msg) {
    msg.message.reset();
    log_message(ctx, "Not processing %s.\n", msg.queue_file);
    if (!msg.header_file.empty()) (void)delete_file(msg.header_file);
    if (return_to_queue(ctx, msg.queue_file)) delete_lock_file(msg.queue_file);
}

// The claimed file moved whole into [General] QuarantineDirectory under its upper-case .MSG
// name. Nothing when no quarantine directory is set up; false when the move failed.
enum class Quarantine { NotSetUp, Moved, Failed };
Quarantine quarantine_claimed_file(const RunContext& ctx, const std::string& claimed) {
    const std::string directory = read_general_key(ctx, "QuarantineDirectory");
    if (directory.empty() || !directory_exists(directory)) return Quarantine::NotSetUp;
    const std::string target = platform::join_path(directory, quarantine_name(queue_name(claimed)));
    if (auto moved = move_file(claimed, target); !moved) {
        report_last_error(ctx, moved.error());
        log_message(ctx, "Unable to save %s in the Q-Dir as %s: the message stays claimed.\n",
                    claimed, target);
        return Quarantine::Failed;
    }
    log_message(ctx, "Saving Original message in Q-Dir as %s.\n", target);
    return Quarantine::Moved;
}

// The end state the pipeline chose. The lock file goes only once the message has left its
// claimed state.
void put_in_end_state(const RunContext& ctx, MessageContext& msg) {
    const std::string claimed = msg.queue_file;
    (void)set_normal_attributes(claimed);
    bool moved = false;
    if (msg.quarantine_message) {
        switch (quarantine_claimed_file(ctx, claimed)) {
        case Quarantine::NotSetUp: msg.quarantine_message = false; break;
        case Quarantine::Failed: return;
        case Quarantine::Moved:
            moved = true;
            msg.delete_message = true;
            break;
        }
    }
    if (msg.delete_message) {
        if (!moved) {
            if (auto deleted = delete_file(claimed); !deleted) {
                report_last_error(ctx, deleted.error());
                log_message(ctx, "Unable to delete %s: the message stays claimed.\n", claimed);
                return;
            }
        }
    } else if (!return_to_queue(ctx, claimed)) {
        return;
    }
    delete_lock_file(claimed);
}

bool in_directory(std::string_view directory, std::string_view path) {
    return !directory.empty() && path.size() > directory.size() && path.starts_with(directory) &&
           path[directory.size()] == '/';
}

// Frees the segment list, deleting the work files its segments name, then sweeps the work
// directory of part and header files and empty sub-directories.
void clean_up(MessageContext& msg, std::string_view work_dir) {
    bool second_of_pair = false;
    for (const Segment& s : msg.segments) {
        bool names_work_file = false;
        switch (s.type) {
        case SegmentType::Header:
        case SegmentType::TextPart:
        case SegmentType::PartBody: names_work_file = true; break;
        case SegmentType::Uuencoded:
            // The pair's second segment holds the attachment's name, not a file.
            names_work_file = !second_of_pair;
            second_of_pair = !second_of_pair;
            break;
        default: break;
        }
        // Only work files are ever deleted here, whatever a segment names.
        if (names_work_file && in_directory(work_dir, s.path)) (void)delete_file(s.path);
    }
    msg.segments.clear();
    delete_matching_files(work_dir, "*.ATT");
    delete_matching_files(work_dir, "*.HDR");
    remove_subdirectories(work_dir);
}

void take_message(RunContext& ctx, MessageContext& msg, const std::string& claimed,
                  std::string_view directory, std::string_view work_dir, ScanMode mode,
                  std::string_view recipient_field) {
    ctx.claimed = true;
    log_message(ctx, "\n");
    log_message(ctx, kSeparator);
    log_message(ctx, "%s\nProcessing %s\n\n", time_text(platform::local_now()),
                queue_name(claimed));
    switch (header_pass(ctx, msg, claimed, work_dir, recipient_field)) {
    case HeaderOutcome::NotOpened:
        // Held by another program: back to the queue without a word.
        if (return_to_queue(ctx, claimed)) delete_lock_file(claimed);
        return;
    case HeaderOutcome::GiveBack: give_back_unchanged(ctx, msg); break;
    case HeaderOutcome::Process:
        process_message(ctx, msg, directory, work_dir, mode);
        msg.message.reset();
        // The pipeline reported why; the claimed file and its lock file wait for the next run.
        if (msg.leave_claimed) break;
        if (msg.skip_message) give_back_unchanged(ctx, msg);
        else put_in_end_state(ctx, msg);
        break;
    }
    clean_up(msg, work_dir);
}

// Mailbox mode claims the mailbox's queued files itself, never over a claimed file of the name.
void claim_mailbox_files(const RunContext& ctx, std::string_view directory) {
    for (const auto& entry : platform::find_files(directory, "QL*.MSG")) {
        if (entry.is_directory) continue;
        const std::string queued = platform::join_path(directory, entry.name);
        std::string claimed = queued;
        claimed.back() = '_';
        if (auto moved = platform::move_noreplace(queued, claimed); !moved)
            log_message(ctx, "\nUnable to Move File %s to %s\n!!!", queued, claimed);
    }
}

}  // namespace

std::string queue_name(std::string_view claimed_path) {
    std::string name(claimed_path);
    if (!name.empty()) name.back() = 'G';
    return name;
}

std::string message_lock_name(std::string_view claimed_path) {
    std::string name(claimed_path.substr(0, claimed_path.size() < 3 ? 0 : claimed_path.size() - 3));
    return name + "LCK";
}

void scan_queue_directory(RunContext& ctx, std::string_view directory, std::string_view work_dir,
                          ScanMode mode) {
    const std::string recipient_field = recipient_header_name(ctx);
    const std::string progress = ctx.run_dir + "VARNHOLT.SEM";
    const std::string stop = ctx.run_dir + "EXITSCAN.SEM";
    if (mode == ScanMode::Mailbox) claim_mailbox_files(ctx, directory);
    // Taken once: a file given back or rebuilt during the walk is never met again.
    const auto listing = platform::find_files(directory, "*.MS_");
    MessageContext msg;
    for (const auto& entry : listing) {
        if (entry.is_directory) continue;
        const std::string claimed = platform::join_path(directory, entry.name);
        try {
            take_message(ctx, msg, claimed, directory, work_dir, mode, recipient_field);
        } catch (const SegmentAllocationFailure& failure) {
            // The message stays claimed for the next run.
            log_message(ctx, "Insufficient Memory:%s module\n", failure.module);
            exit_engine(ctx, kExitFailed);
        }
        (void)create_empty_file(progress);
        if (ctx.pass_stopped || platform::exists(stop)) break;
    }
}

}  // namespace engine
