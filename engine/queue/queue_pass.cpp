// The queue directory pass: every claimed message of one directory is read (header pass), handed
// to the pipeline, and put into its end state: given back to the host's queue, moved to the
// quarantine directory, or deleted. A message that cannot reach its end state safely stays
// claimed (.MS_, its lock file kept) with a line in the report log, for the next run.
#include "engine/queue/queue_pass.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <optional>
#include <utility>

#include "engine/base/claim_record.h"
#include "engine/header/header_pass.h"
#include "engine/base/message_context.h"
#include "engine/base/message_fate.h"
#include "engine/base/message_record.h"
#include "engine/base/paths.h"
#include "engine/queue/lock_release.h"
#include "engine/queue/pipeline.h"
#include "engine/base/programs.h"
#include "engine/base/quarantine.h"
#include "engine/rebuild/replace_claimed.h"
#include "engine/base/report_log.h"
#include "engine/base/strings.h"
#include "engine/mail/warning_journal.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace engine {

namespace {

// The queue directory of the pass: its spelling on disk, its names listed once for the pass
// with every give-back noted, and what it is (the host's queue or a user's mailbox).
struct QueueDirectory {
    std::string directory;
    platform::DirectoryNames names;
    ScanMode mode = ScanMode::Queue;

    static QueueDirectory list(std::string_view directory, ScanMode mode) {
        return {platform::resolve(directory), platform::DirectoryNames::list(directory), mode};
    }
};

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

// Back to the host's queue under its .MSG name. The move never replaces: a .MSG of that name,
// in any spelling, is another message, and the claimed file then stays for the next run. The
// spellings come from the pass's own listing of the queue directory, which every give-back keeps
// up to date; the rename itself refuses a name that came after the listing.
bool return_to_queue(const RunContext& ctx, QueueDirectory& queue, const std::string& claimed) {
    const std::string queued = queue_name(claimed);
    const std::string_view claimed_name = platform::file_name_part(claimed);
    const std::string_view queued_name = platform::file_name_part(queued);
    const std::string from = platform::join_path(queue.directory, claimed_name);
    (void)set_normal_attributes(from);
    const auto taken = queue.names.find(queued_name);
    const std::string to =
        platform::join_path(queue.directory, taken.value_or(std::string(queued_name)));
    // A .MSG there in another spelling is refused as the rename refuses one in this spelling.
    const bool taken_otherwise = taken && *taken != queued_name;
    platform::Status moved =
        taken_otherwise ? platform::Status(platform::Error::from_errno(
                              "cannot move " + from + " to " + to, EEXIST))
                        : platform::move_noreplace_exact(from, to);
    if (!moved) {
        report_last_error(ctx, moved.error());
        log_message(ctx, "\nUnable to Move File %s to %s\n!!!", claimed, queued);
        return false;
    }
    queue.names.note_removed(claimed_name);
    queue.names.note_added(queued_name);
    return true;
}

// Back to the host's queue, then the lock file goes. False when it stays claimed.
bool give_back(const RunContext& ctx, QueueDirectory& queue, const std::string& claimed) {
    LockRelease lock(ctx, claimed, queue.mode);
    if (!return_to_queue(ctx, queue, claimed)) return false;
    lock.release();
    return true;
}

// A claimed file that stays claimed after its claim record went (its end state failed) is
// recorded anew as it is now, which was just found as first taken: a change before the next pass
// still shows then.
void record_again(const std::string& claimed, ScanMode mode) {
    if (mode == ScanMode::Queue) (void)look_at_claim(claimed);
}

// Given back as it came: nothing of the engine reaches the queue but the report log's lines.
bool give_back_unchanged(const RunContext& ctx, QueueDirectory& queue, MessageContext& msg) {
    msg.message.reset();
    log_message(ctx, "Not processing %s.\n", msg.queue_file);
    if (!msg.header_file.empty()) (void)delete_work_file(msg.header_file);
    drop_claim_record(msg.queue_file);
    if (give_back(ctx, queue, msg.queue_file)) return true;
    record_again(msg.queue_file, queue.mode);
    return false;
}

// The claimed file moved whole into [General] QuarantineDirectory under its upper-case .MSG
// name, or the next free numbered one. False when the move failed (the message stays claimed).
bool quarantine_claimed_file(const RunContext& ctx, const std::string& directory,
                             const std::string& claimed, MessageFate& fate) {
    auto moved = move_into_quarantine(claimed, directory, quarantine_name(queue_name(claimed)));
    if (!moved) {
        report_last_error(ctx, moved.error());
        fate.keep_claimed("it could not be saved in the Q-Dir " + directory + ": " +
                          moved.error().text);
        return false;
    }
    log_message(ctx, "Saving Original message in Q-Dir as %s.\n", moved.value());
    return true;
}

// Without a quarantine directory a message to be quarantined goes on as if it were not, unless
// nothing of it may be delivered.
MessageEnd end_to_take(const RunContext& ctx, MessageFate& fate,
                       std::optional<std::string>& quarantine) {
    if (fate.end() != MessageEnd::QuarantineWhole) return fate.end();
    quarantine = quarantine_directory(ctx);
    if (quarantine) return MessageEnd::QuarantineWhole;
    const MessageEnd end = fate.end_without_quarantine();
    // There is nowhere to keep it.
    if (end == MessageEnd::KeepClaimed)
        fate.keep_claimed("it is infected and there is no quarantine directory");
    return end;
}

// The reason a claimed file that is no longer as first taken stays claimed.
std::string changed_since_taken(const ClaimCheck& claim) {
    return "it changed since it was first taken (" + claim.change + "), and it is not delivered";
}

// In queue mode the claimed file is looked at against its claim record, which the first take
// writes: false when it changed since (`fate` then keeps it claimed).
bool claim_unchanged(const std::string& claimed, ScanMode mode, MessageFate& fate) {
    if (mode != ScanMode::Queue) return true;
    const ClaimCheck claim = look_at_claim(claimed);
    if (claim.look != ClaimLook::Changed) return true;
    fate.keep_claimed(changed_since_taken(claim));
    return false;
}

// Whether what kept a message claimed for what it holds is lifted now.
bool lifted(const RunContext& ctx, const KeptNote& note) {
    if (note.until == KeptUntil::QuarantineDirectory) return quarantine_directory(ctx).has_value();
    return address_space_limit() > note.address_space;
}

// The claimed file as first taken, and not kept claimed for what it holds by an earlier pass
// whose reason still stands: false when it is not to be processed (`fate` says why). A message
// kept so costs the pass this one look.
bool to_be_processed(const RunContext& ctx, const std::string& claimed, ScanMode mode,
                     MessageFate& fate) {
    if (mode != ScanMode::Queue) return true;
    const ClaimCheck claim = look_at_claim(claimed);
    if (claim.look == ClaimLook::Changed) {
        fate.keep_claimed(changed_since_taken(claim));
        return false;
    }
    if (claim.look != ClaimLook::Same || !claim.kept || lifted(ctx, *claim.kept)) return true;
    log_message(ctx, "%s is as it was when an earlier pass kept it claimed: it is only looked at.\n",
                claimed);
    fate.keep_claimed(claim.kept->reason);
    return false;
}

// A message kept claimed for what it holds is noted so in its claim record.
void note_kept_claimed(const std::string& claimed, ScanMode mode, const MessageContext& msg,
                       const MessageFate& fate) {
    if (mode != ScanMode::Queue || !fate.kept_claimed() || !msg.kept_until) return;
    (void)note_kept(claimed, {*msg.kept_until, address_space_limit(), fate.reason()});
}

// The end state itself; false when the message stays claimed (`fate` says why).
bool leave_claimed_state(const RunContext& ctx, QueueDirectory& queue, const std::string& claimed,
                         MessageEnd end, const std::optional<std::string>& quarantine,
                         MessageFate& fate) {
    // A give-back makes the file writable itself, just before its move.
    if (end != MessageEnd::Deliver && end != MessageEnd::GiveBackUnchanged)
        (void)set_normal_attributes(claimed);
    LockRelease lock(ctx, claimed, queue.mode);
    switch (end) {
    case MessageEnd::QuarantineWhole:
        if (!quarantine_claimed_file(ctx, *quarantine, claimed, fate)) return false;
        break;
    case MessageEnd::Delete:
        if (auto deleted = delete_file(claimed); !deleted) {
            report_last_error(ctx, deleted.error());
            fate.keep_claimed("it could not be deleted: " + deleted.error().text);
            return false;
        }
        break;
    case MessageEnd::Deliver:
    case MessageEnd::GiveBackUnchanged:
        if (!return_to_queue(ctx, queue, claimed)) {
            fate.keep_claimed("it could not be given back");
            return false;
        }
        break;
    case MessageEnd::KeepClaimed: return false;
    }
    lock.release();
    return true;
}

// The end state the pipeline chose: delivered, quarantined or deleted. The lock file goes only
// once the message has left its claimed state. False when the message stays claimed (its fate
// says why). A claimed file that changed since it was first taken stays claimed, whatever the
// end; otherwise its claim record goes just before it leaves (a stop between the two leaves a
// claimed file without a record, taken afresh, never one whose record names another file).
bool put_in_end_state(const RunContext& ctx, QueueDirectory& queue, const std::string& claimed,
                      MessageFate& fate) {
    std::optional<std::string> quarantine;
    const MessageEnd end = end_to_take(ctx, fate, quarantine);
    if (end == MessageEnd::KeepClaimed) return false;
    if (!claim_unchanged(claimed, queue.mode, fate)) return false;
    drop_claim_record(claimed);
    if (leave_claimed_state(ctx, queue, claimed, end, quarantine, fate)) return true;
    record_again(claimed, queue.mode);
    return false;
}

// The one line that says why a message stays claimed (or, in mailbox mode, goes back as it was).
void report_kept_claimed(const RunContext& ctx, const MessageContext& msg, const MessageFate& fate,
                         ScanMode mode) {
    const std::string& why =
        fate.reason().empty() ? std::string("it could not be finished") : fate.reason();
    if (mode == ScanMode::Mailbox) {
        log_message(ctx, "%s is given back unscanned: %s.\n", msg.queue_file, why);
        return;
    }
    log_message(ctx, ctx.pass_stopped ? "%s stays claimed for the next run: %s; the pass ends here.\n"
                                      : "%s stays claimed for the next run: %s.\n",
                msg.queue_file, why);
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
        if (names_work_file && in_directory(work_dir, s.file)) (void)delete_work_file(s.file);
    }
    msg.segments.clear();
    sweep_work_directory(work_dir, {"*.ATT", "*.HDR"});
}

// The warnings a message owes are committed just before its end state and sent after it; a
// message that stays claimed owes none yet.
bool end_with_warnings(RunContext& ctx, QueueDirectory& queue, MessageContext& msg,
                       MessageFate& fate, WarningJournal& journal) {
    // Owed already: an earlier run's journal, or one committed with the rebuilt message.
    const bool committed_before = journal.committed();
    if (auto committed = journal.commit({msg.queue_file}); !committed) {
        fate.keep_claimed("its warnings could not be journalled: " + committed.error().text);
        journal.discard();
        return false;
    }
    if (!put_in_end_state(ctx, queue, msg.queue_file, fate)) {
        // A journal this commit made is withdrawn: nothing is owed yet. A changed message keeps
        // its owed warnings for the next run, which sends them.
        if (!committed_before) journal.withdraw();
        return false;
    }
    journal.mark_ended();
    (void)journal.send_owed(ctx);
    return true;
}

// The header pass, the pipeline and the end state of one claimed message; what became of it is
// in `fate`.
void process_claimed(RunContext& ctx, QueueDirectory& queue, MessageContext& msg,
                     const std::string& claimed, ScanMode mode, std::string_view recipient_field,
                     const std::vector<std::string>& owed, MessageFate& fate) {
    HeaderPassResult header = header_pass(ctx, msg, claimed, recipient_field);
    // A work file of the header pass that failed outranks what the pipeline decides.
    if (header.stays_claimed) fate.keep_claimed(std::move(*header.stays_claimed));
    switch (header.outcome) {
    case HeaderOutcome::NotOpened:
        // Held by another program: it waits for the next run, untouched.
    case HeaderOutcome::KeepClaimed: break;
    case HeaderOutcome::GiveBack:
        give_back_unchanged(ctx, queue, msg);
        break;
    case HeaderOutcome::Process: {
        msg.warnings_owed_already =
            std::find(owed.begin(), owed.end(), msg.queue_file) != owed.end();
        // A message whose warnings went out in an earlier run keeps that run's journal, which
        // goes only with the message's end state.
        std::optional<WarningJournal> earlier;
        if (msg.warnings_owed_already) earlier = open_journal(WarningJournal::path_for(claimed));
        WarningJournal journal =
            earlier ? std::move(*earlier) : WarningJournal(WarningJournal::path_for(claimed));
        msg.journal = &journal;
        // What an earlier pass did to the message that stopped before its end.
        std::optional<MessageRecord> record;
        if (mode == ScanMode::Queue) record = MessageRecord::for_claimed(claimed);
        msg.record = record ? &*record : nullptr;
        // One message the engine cannot finish in the memory it has never ends the pass: it
        // stays claimed (its work files go as they always do), and the next one is taken.
        try {
            fate.add(process_message(ctx, msg, journal, mode));
        } catch (const std::bad_alloc&) {
            msg.kept_until = KeptUntil::MoreMemory;
            fate.keep_claimed("the engine ran out of memory on it");
        }
        msg.message.reset();
        bool ended = false;
        switch (fate.end()) {
        case MessageEnd::KeepClaimed: journal.discard(); break;
        case MessageEnd::GiveBackUnchanged:
            journal.discard();
            ended = give_back_unchanged(ctx, queue, msg);
            break;
        default: ended = end_with_warnings(ctx, queue, msg, fate, journal); break;
        }
        if (ended && record) record->remove();
        msg.journal = nullptr;
        msg.record = nullptr;
        break;
    }
    }
}

void take_message(RunContext& ctx, QueueDirectory& queue, MessageContext& msg,
                  const std::string& claimed, ScanMode mode,
                  std::string_view recipient_field, const std::vector<std::string>& owed) {
    ctx.claimed = true;
    // Whatever changed the settings since the last message, this one sees it from its start.
    read_settings_anew(ctx);
    // A check of the antivirus engine serves the start of the message it was made for only.
    ctx.antivirus_checked.reset();
    log_messages(ctx, {{"\n"},
                       {kSeparator},
                       {"%s\nProcessing %s\n\n", time_text(platform::local_now()),
                        queue_name(claimed)}});
    // The work files this message makes are told from whatever else lies there.
    ctx.names.begin_message();
    MessageFate fate;
    if (to_be_processed(ctx, claimed, mode, fate)) {
        process_claimed(ctx, queue, msg, claimed, mode, recipient_field, owed, fate);
        note_kept_claimed(claimed, mode, msg, fate);
    } else {
        // A quick look only: it is not read until it is as first taken again.
        msg.reset();
        msg.queue_file = claimed;
    }
    msg.message.reset();
    if (fate.kept_claimed()) {
        if (fate.ends_pass()) ctx.pass_stopped = true;
        report_kept_claimed(ctx, msg, fate, mode);
        // A mailbox holds the user's mail: it goes back as it was.
        if (mode == ScanMode::Mailbox) give_back(ctx, queue, claimed);
    }
    clean_up(msg, ctx.work_dir);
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
    return with_queue_extension(claimed_path, "LCK");
}

void scan_queue_directory(RunContext& ctx, std::string_view directory,
                          ScanMode mode) {
    const std::string recipient_field = recipient_header_name(ctx);
    const std::string progress = ctx.run_dir + "VARNHOLT.SEM";
    const std::string stop = ctx.run_dir + "EXITSCAN.SEM";
    if (mode == ScanMode::Mailbox) claim_mailbox_files(ctx, directory);
    // Taken once: a file given back or rebuilt during the walk is never met again.
    const auto listing = platform::list_directory(directory, "*.MS_");
    if (!listing) {
        log_message(ctx, "Unable to list the claimed messages of %s: %s\n", directory,
                    listing.error().text);
        return;
    }
    // A claimed file whose replacement an earlier run left unrenamed is still the whole message.
    sweep_replacement_files(ctx, directory, listing.value());
    // A lock file an earlier run was stopped before deleting goes now.
    if (mode == ScanMode::Queue) finish_lock_releases(ctx, directory);
    // A claim record whose claimed file is gone would judge a later message of that name.
    if (mode == ScanMode::Queue) {
        std::vector<std::string> names;
        for (const auto& entry : listing.value())
            if (!entry.is_directory) names.push_back(entry.name);
        sweep_claim_records(directory, names);
    }
    QueueDirectory queue = QueueDirectory::list(directory, mode);
    // Warnings an earlier run owed are sent before anything else.
    const auto owed = recover_journals(ctx, directory);
    if (!owed) {
        log_message(ctx, "Unable to recover the warning journals of %s: %s\n", directory,
                    owed.error().text);
        return;
    }
    // The records of messages an earlier run finished go; those of claimed ones stay.
    if (mode == ScanMode::Queue) sweep_message_records(ctx, directory);
    MessageContext msg;
    for (const auto& entry : listing.value()) {
        if (entry.is_directory) continue;
        const std::string claimed = platform::join_path(directory, entry.name);
        take_message(ctx, queue, msg, claimed, mode, recipient_field, owed.value());
        (void)create_empty_file(progress);
        // A mailbox is the user's mail, scanned at the user's asking: each file is tried.
        if (mode == ScanMode::Mailbox) ctx.pass_stopped = false;
        if (ctx.pass_stopped || program_file_exists(ctx, stop)) break;
    }
}

}  // namespace engine
